/*
 * Preloaded into a test: the clock that libmosquitto reads runs ahead of
 * the real one by the seconds that the test adds with
 * lumoTestAdvanceMosquittoClock (looked up with dlsym); every other reader
 * of the clock sees it as it is. The library gives a connection up once its
 * keep-alive has passed without an answer, and its shortest keep-alive is
 * 5 s: a test that moves the library's clock past it has that happen at the
 * client's next look at its connection, instead of waiting the seconds out.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

typedef int (*ClockGettime)(clockid_t, struct timespec *);

static long long ahead; /* seconds, atomic */
static uintptr_t libraryStart;
static uintptr_t libraryEnd;
static int libraryFound; /* atomic: 0 not yet, 1 found, -1 not loaded */

static int findLibrary(struct dl_phdr_info *info, size_t size, void *data)
{
    (void)size;
    (void)data;
    if (!info->dlpi_name || !strstr(info->dlpi_name, "/libmosquitto.so"))
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
        if (segment->p_type != PT_LOAD || !(segment->p_flags & PF_X))
            continue;
        libraryStart = info->dlpi_addr + segment->p_vaddr;
        libraryEnd = libraryStart + segment->p_memsz;
        return 1;
    }
    return 0;
}

static int calledFromLibrary(const void *caller)
{
    int found = __atomic_load_n(&libraryFound, __ATOMIC_ACQUIRE);
    if (found == 0) {
        found = dl_iterate_phdr(&findLibrary, NULL) ? 1 : -1;
        __atomic_store_n(&libraryFound, found, __ATOMIC_RELEASE);
    }
    const uintptr_t at = (uintptr_t)caller;
    return found == 1 && at >= libraryStart && at < libraryEnd;
}

void lumoTestAdvanceMosquittoClock(int seconds)
{
    __atomic_add_fetch(&ahead, (long long)seconds, __ATOMIC_SEQ_CST);
}

int clock_gettime(clockid_t clock, struct timespec *time)
{
    static ClockGettime real;
    if (!real)
        real = (ClockGettime)dlsym(RTLD_NEXT, "clock_gettime");
    const int rc = real(clock, time);
    const long long by = __atomic_load_n(&ahead, __ATOMIC_SEQ_CST);
    if (rc == 0 && by != 0 && calledFromLibrary(__builtin_return_address(0)))
        time->tv_sec += (time_t)by;
    return rc;
}
