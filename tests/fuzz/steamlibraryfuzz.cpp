// libFuzzer target over reading a Steam installation's list of libraries,
// a file that is Steam's and may hold anything.
//
// Besides crashes, hangs and sanitizer reports it checks, for every input,
// that each library taken is an absolute path without a NUL, that the
// libraries written back as Steam writes them are read back unchanged, and
// that the input cut short anywhere gives only libraries the whole input
// gives, in the same order: a file cut short never names another folder.
#include "steamlibraryfile.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void failIf(bool broken, const char *what)
{
    if (broken) {
        std::fprintf(stderr, "steam library file: %s\n", what);
        std::abort();
    }
}

QByteArray written(const QStringList &paths)
{
    QByteArray text = "\"libraryfolders\"\n{\n";
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QByteArray path = QFile::encodeName(paths.at(i));
        path.replace('\\', "\\\\").replace('"', "\\\"");
        text += "\t\"" + QByteArray::number(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + path + "\"\n\t}\n";
    }
    return text + "}\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Lumo::SteamLibraryFile;
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList paths = SteamLibraryFile::libraryPaths(text);
    for (const QString &path : paths) {
        failIf(!path.startsWith(QLatin1Char('/')), "a library that is no absolute path");
        failIf(path.contains(QChar(0)), "a library with a NUL in its path");
    }
    // Paths whose bytes are not UTF-8 do not survive a decoding; the others
    // must come back as they were.
    QStringList whole;
    for (const QString &path : paths) {
        if (QFile::decodeName(QFile::encodeName(path)) == path)
            whole.append(path);
    }
    failIf(SteamLibraryFile::libraryPaths(written(whole)) != whole,
           "libraries written back came back changed");
    for (const qsizetype cut : {text.size() / 2, text.size() - 1}) {
        if (cut <= 0)
            continue;
        const QStringList fromStart = SteamLibraryFile::libraryPaths(text.left(cut));
        failIf(fromStart != paths.mid(0, fromStart.size()),
               "a file cut short gave a library the whole file does not");
    }
    return 0;
}
