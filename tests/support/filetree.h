#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace LumoTest {

// Every path under root, relative to it and sorted, folders marked with a
// final "/": what a test compares to see that nothing was written elsewhere.
inline QStringList everythingUnder(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        found.append(QDir(root).relativeFilePath(info.filePath())
                     + (info.isDir() && !info.isSymLink() ? "/" : ""));
    }
    found.sort();
    return found;
}

inline QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Every path under root as everythingUnder() gives it, with its mode in
// octal (setuid, setgid and sticky bits included) and a file's content:
// what a test compares to see that a folder holds exactly what it held,
// byte for byte and mode for mode.
inline QStringList stateOf(const QString &root)
{
    QStringList state;
    for (const QString &name : everythingUnder(root)) {
        const QString path = QDir(root).filePath(name);
        struct stat info;
        const QString mode = ::lstat(QFile::encodeName(path).constData(), &info) == 0
                ? QString::number(info.st_mode & 07777, 8)
                : QStringLiteral("?");
        state.append(name + QLatin1Char(' ') + mode
                     + (name.endsWith(QLatin1Char('/'))
                                ? QString()
                                : QLatin1Char(' ') + QString::fromUtf8(contentOf(path))));
    }
    return state;
}

// The folders directly in path, by name.
inline QStringList foldersIn(const QString &path)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// The hidden work folders that an install makes in the program folder,
// named after the application: what it unpacked into and set aside in.
inline QStringList workFoldersIn(const QString &programFolder)
{
    return QDir(programFolder)
            .entryList({QLatin1Char('.') + QCoreApplication::applicationName()
                        + QStringLiteral("-update-*")},
                       QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(content) == content.size();
}

} // namespace LumoTest
