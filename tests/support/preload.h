#pragma once

#include <QByteArray>
#include <QByteArrayList>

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

// The value of LD_PRELOAD for a process that is to run with library preloaded:
// a child, or this program started again. A sanitizer runtime that this
// program loaded as a shared library leads the list, as the sanitizer needs:
// AddressSanitizer refuses to start when another library comes before its
// runtime, and ThreadSanitizer has to be ready before a preloaded library
// calls anything it intercepts. What LD_PRELOAD holds already follows.
inline QByteArray preloadList(const QByteArray &library)
{
    QByteArrayList list;
    dl_iterate_phdr(&PreloadDetail::collectRuntime, &list);
    list.append(library);
    for (const QByteArray &entry : PreloadDetail::entries(qgetenv("LD_PRELOAD")))
        if (!list.contains(entry))
            list.append(entry);
    return list.join(':');
}

inline bool isPreloaded(const QByteArray &library)
{
    return PreloadDetail::entries(qgetenv("LD_PRELOAD")).contains(library);
}

// Starts this program again with library preloaded, unless it is already;
// returns only when that cannot be done. Call it first thing in main.
inline void startAgainPreloading(const QByteArray &library, char **argv)
{
    if (isPreloaded(library))
        return;
    setenv("LD_PRELOAD", preloadList(library).constData(), 1);
    execv("/proc/self/exe", argv);
}

} // namespace LumoTest
