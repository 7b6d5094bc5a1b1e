#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <unistd.h>

namespace LumoTest {

namespace PreloadDetail {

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

inline QByteArrayList entries(const QByteArray &list)
{
    QByteArrayList parts;
    for (const QByteArray &part : list.split(':'))
        for (const QByteArray &piece : part.split(' '))
            if (!piece.isEmpty())
                parts.append(piece);
    return parts;
}

} // namespace PreloadDetail

// The value of LD_PRELOAD for a process that is to run with libraries
// preloaded: a child, or this program started again. A sanitizer runtime
// that this program loaded as a shared library leads the list, as the
// sanitizer needs: AddressSanitizer refuses to start when another library
// comes before its runtime, and ThreadSanitizer has to be ready before a
// preloaded library calls anything it intercepts. What LD_PRELOAD holds
// already follows.
inline QByteArray preloadList(const QByteArrayList &libraries)
{
    QByteArrayList list;
    dl_iterate_phdr(&PreloadDetail::collectRuntime, &list);
    list += libraries;
    for (const QByteArray &entry : PreloadDetail::entries(qgetenv("LD_PRELOAD")))
        if (!list.contains(entry))
            list.append(entry);
    return list.join(':');
}

inline QByteArray preloadList(const QByteArray &library)
{
    return preloadList(QByteArrayList {library});
}

// Whether library is loaded into this program.
inline bool isLoaded(const QByteArray &library)
{
    struct Search
    {
        QByteArray wanted;
        bool found = false;
    } search {QFileInfo(QFile::decodeName(library)).canonicalFilePath().toLocal8Bit(), false};
    dl_iterate_phdr(
            [](dl_phdr_info *info, size_t, void *data) {
                auto *s = static_cast<Search *>(data);
                if (info->dlpi_name && *info->dlpi_name
                    && QFileInfo(QFile::decodeName(info->dlpi_name))
                                    .canonicalFilePath()
                                    .toLocal8Bit()
                            == s->wanted)
                    s->found = true;
                return 0;
            },
            &search);
    return !search.wanted.isEmpty() && search.found;
}

// Starts this program again with libraries preloaded, unless they are
// loaded already; returns only when they are, or when that cannot be done
// (then isLoaded says so). Call it first thing in main. Once they are
// loaded, the preload list goes from the environment: the programs this one
// starts (a broker, openssl) are no test programs, and a sanitizer's runtime
// would run in them as well.
inline void startAgainPreloading(const QByteArrayList &libraries, char **argv)
{
    if (std::all_of(libraries.cbegin(), libraries.cend(), isLoaded)) {
        QByteArrayList rest;
        for (const QByteArray &entry : PreloadDetail::entries(qgetenv("LD_PRELOAD")))
            if (!libraries.contains(entry) && !PreloadDetail::isSanitizerRuntime(entry.constData()))
                rest.append(entry);
        if (rest.isEmpty())
            unsetenv("LD_PRELOAD");
        else
            setenv("LD_PRELOAD", rest.join(':').constData(), 1);
        return;
    }
    setenv("LD_PRELOAD", preloadList(libraries).constData(), 1);
    execv("/proc/self/exe", argv);
}

inline void startAgainPreloading(const QByteArray &library, char **argv)
{
    startAgainPreloading(QByteArrayList {library}, argv);
}

} // namespace LumoTest
