#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <unistd.h>

// Libraries preloaded into a test or its children, and how the test knows
// that they are there.
//
// ld.so reads LD_PRELOAD as a list split at blanks and colons, with no way
// to quote either, so a library under a checkout whose path holds a blank
// cannot be named there by its path: ld.so would try the pieces and ignore
// the library. So every library goes into LD_PRELOAD by its bare file name,
// which never holds either, and its folder leads LD_LIBRARY_PATH, where ld.so
// looks for a bare name as for a library that a program needs. That list is
// split at colons and semicolons only: blanks and letters outside ASCII pass.
// A folder whose path holds a colon or a semicolon cannot be named there
// either; notLoaded says so.
//
// A sanitizer runtime that this program loaded as a shared library leads
// LD_PRELOAD, as the sanitizer needs: AddressSanitizer refuses to start when
// another library comes before its runtime, and ThreadSanitizer has to be
// ready before a preloaded library calls anything it intercepts. Its path is
// the system's and named as it is. UndefinedBehaviorSanitizer's runtime,
// which gcc links as libubsan beside AddressSanitizer's, is not one of them:
// it intercepts no call, so where ld.so loads it does not matter.
//
// A call that the sanitizer intercepts reaches a preloaded library from the
// sanitizer's runtime, not from the code that made it: a library that tells
// its callers apart by their return address sees the runtime instead.
namespace LumoTest {

// The exit code of a child that misses a library it needs.
constexpr int notLoadedExit = 125;

namespace PreloadDetail {

// Set while this program starts itself again, so that the new one, which
// still misses a library, says why instead of starting again for ever.
constexpr const char startedAgain[] = "LUMO_TEST_STARTED_AGAIN";
// In a child's environment: the libraries preloaded into it, one a line,
// which it checks for first thing.
constexpr const char preloaded[] = "LUMO_TEST_PRELOADED";

inline bool isSanitizerRuntime(const char *path)
{
    static const char *const runtimes[] = {"/libasan.so", "/libtsan.so", "/libclang_rt.asan",
                                           "/libclang_rt.tsan"};
    for (const char *runtime : runtimes)
        if (std::strstr(path, runtime))
            return true;
    return false;
}

inline int collectRuntime(dl_phdr_info *info, size_t, void *found)
{
    if (info->dlpi_name && isSanitizerRuntime(info->dlpi_name))
        static_cast<QByteArrayList *>(found)->append(QByteArray(info->dlpi_name));
    return 0;
}

// The entries of a list that ld.so splits at either separator.
inline QByteArrayList split(const QByteArray &list, char one, char other)
{
    QByteArrayList parts;
    for (const QByteArray &part : list.split(one))
        for (const QByteArray &piece : part.split(other))
            if (!piece.isEmpty())
                parts.append(piece);
    return parts;
}

inline QByteArrayList preloadEntries(const QByteArray &list)
{
    return split(list, ':', ' ');
}

inline QByteArrayList pathEntries(const QByteArray &list)
{
    return split(list, ':', ';');
}

inline QByteArray bareName(const QByteArray &library)
{
    return QFile::encodeName(QFileInfo(QFile::decodeName(library)).fileName());
}

inline QByteArray folderOf(const QByteArray &library)
{
    return QFile::encodeName(QFileInfo(QFile::decodeName(library)).absolutePath());
}

inline QByteArray canonical(const QByteArray &path)
{
    return QFile::encodeName(QFileInfo(QFile::decodeName(path)).canonicalFilePath());
}

// The values of LD_PRELOAD and LD_LIBRARY_PATH that preload libraries,
// ahead of what the two hold already (preload, libraryPath).
struct Values
{
    QByteArray preload;
    QByteArray libraryPath;
};

inline Values valuesFor(const QByteArrayList &libraries, const QByteArray &preload,
                        const QByteArray &libraryPath)
{
    QByteArrayList names;
    dl_iterate_phdr(&collectRuntime, &names);
    QByteArrayList folders;
    for (const QByteArray &library : libraries) {
        names.append(bareName(library));
        if (!folders.contains(folderOf(library)))
            folders.append(folderOf(library));
    }
    for (const QByteArray &entry : preloadEntries(preload))
        if (!names.contains(entry))
            names.append(entry);
    for (const QByteArray &entry : pathEntries(libraryPath))
        if (!folders.contains(entry))
            folders.append(entry);
    return {names.join(':'), folders.join(':')};
}

inline void setOrUnset(const char *variable, const QByteArray &value)
{
    if (value.isEmpty())
        unsetenv(variable);
    else
        setenv(variable, value.constData(), 1);
}

} // namespace PreloadDetail

// Whether library (its path) is loaded into this program.
inline bool isLoaded(const QByteArray &library)
{
    struct Search
    {
        QByteArray wanted;
        bool found = false;
    } search {PreloadDetail::canonical(library), false};
    dl_iterate_phdr(
            [](dl_phdr_info *info, size_t, void *data) {
                auto *s = static_cast<Search *>(data);
                if (info->dlpi_name && *info->dlpi_name
                    && PreloadDetail::canonical(info->dlpi_name) == s->wanted)
                    s->found = true;
                return 0;
            },
            &search);
    return !search.wanted.isEmpty() && search.found;
}

// Empty when every library is loaded into this program; else which one is
// not, and why, as far as this program can tell.
inline QString notLoaded(const QByteArrayList &libraries)
{
    for (const QByteArray &library : libraries) {
        if (isLoaded(library))
            continue;
        const QString path = QFile::decodeName(library);
        const QFileInfo file(path);
        const QByteArray folder = PreloadDetail::folderOf(library);
        const QByteArray preload = qgetenv("LD_PRELOAD");
        const QByteArray libraryPath = qgetenv("LD_LIBRARY_PATH");
        QString why;
        if (!file.exists())
            why = QStringLiteral("there is no such file");
        else if (!file.isReadable())
            why = QStringLiteral("it cannot be read");
        else if (folder.contains(':') || folder.contains(';'))
            why = QStringLiteral("its folder's path holds ':' or ';', which LD_LIBRARY_PATH "
                                 "cannot carry");
        else if (!PreloadDetail::preloadEntries(preload).contains(PreloadDetail::bareName(library))
                 || !PreloadDetail::pathEntries(libraryPath).contains(folder))
            why = QStringLiteral("it was not preloaded");
        else
            why = QStringLiteral("ld.so did not load it; its own reason is on standard error");
        return path + QStringLiteral(" is not loaded into this process: ") + why
                + QStringLiteral(" (LD_PRELOAD=") + QString::fromLocal8Bit(preload)
                + QStringLiteral(", LD_LIBRARY_PATH=") + QString::fromLocal8Bit(libraryPath)
                + QLatin1Char(')');
    }
    return QString();
}

// Makes a child start with libraries preloaded, after what the environment
// preloads already. A child that is a test program checks that they are
// loaded into it (exitUnlessPreloaded).
inline void preloadInto(QProcessEnvironment &environment, const QByteArrayList &libraries)
{
    const PreloadDetail::Values values = PreloadDetail::valuesFor(
            libraries, environment.value(QStringLiteral("LD_PRELOAD")).toLocal8Bit(),
            environment.value(QStringLiteral("LD_LIBRARY_PATH")).toLocal8Bit());
    environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(values.preload));
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"),
                       QString::fromLocal8Bit(values.libraryPath));
    const QString preloaded = QString::fromLatin1(PreloadDetail::preloaded);
    QByteArrayList needed = environment.value(preloaded).toLocal8Bit().split('\n');
    for (const QByteArray &library : libraries)
        if (!needed.contains(library))
            needed.append(library);
    needed.removeAll(QByteArray());
    environment.insert(preloaded, QString::fromLocal8Bit(needed.join('\n')));
}

// First thing in a test program: where it was started with libraries
// preloaded (preloadInto) and one of them is not loaded, it tells its test
// which and why, as a child tells it, and ends at once with notLoadedExit,
// rather than run without what it was started to run with.
inline void exitUnlessPreloaded()
{
    const QByteArray needed = qgetenv(PreloadDetail::preloaded);
    if (needed.isEmpty())
        return;
    const QString missing = notLoaded(needed.split('\n'));
    if (missing.isEmpty())
        return;
    std::fprintf(stderr, "child: %s\n", qPrintable(missing));
    std::exit(notLoadedExit);
}

// Starts this program again with libraries preloaded, unless they are
// loaded already. Returns true once they are; false, having said on standard
// error which one is not and why, when that cannot be done. Call it first
// thing in main. Once they are loaded, the preload goes from the
// environment: the programs this one starts (a broker, openssl) are no test
// programs, and a sanitizer's runtime would run in them as well.
inline bool startAgainPreloading(const QByteArrayList &libraries, char **argv)
{
    const QString missing = notLoaded(libraries);
    if (missing.isEmpty()) {
        QByteArrayList names;
        QByteArrayList folders;
        for (const QByteArray &library : libraries) {
            names << PreloadDetail::bareName(library);
            folders << PreloadDetail::folderOf(library);
        }
        QByteArrayList preload;
        for (const QByteArray &entry : PreloadDetail::preloadEntries(qgetenv("LD_PRELOAD")))
            if (!names.contains(entry) && !PreloadDetail::isSanitizerRuntime(entry.constData()))
                preload.append(entry);
        QByteArrayList libraryPath;
        for (const QByteArray &entry : PreloadDetail::pathEntries(qgetenv("LD_LIBRARY_PATH")))
            if (!folders.contains(entry))
                libraryPath.append(entry);
        PreloadDetail::setOrUnset("LD_PRELOAD", preload.join(':'));
        PreloadDetail::setOrUnset("LD_LIBRARY_PATH", libraryPath.join(':'));
        unsetenv(PreloadDetail::startedAgain);
        return true;
    }
    if (!qEnvironmentVariableIsSet(PreloadDetail::startedAgain)) {
        const PreloadDetail::Values values = PreloadDetail::valuesFor(
                libraries, qgetenv("LD_PRELOAD"), qgetenv("LD_LIBRARY_PATH"));
        setenv("LD_PRELOAD", values.preload.constData(), 1);
        setenv("LD_LIBRARY_PATH", values.libraryPath.constData(), 1);
        setenv(PreloadDetail::startedAgain, "1", 1);
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "%s: cannot start again: %s\n", argv[0], std::strerror(errno));
        return false;
    }
    std::fprintf(stderr, "%s: started again, but %s\n", argv[0], qPrintable(missing));
    return false;
}

inline bool startAgainPreloading(const QByteArray &library, char **argv)
{
    return startAgainPreloading(QByteArrayList {library}, argv);
}

} // namespace LumoTest
