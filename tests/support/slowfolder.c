/*
 * Preloaded into a test's child: every read and write of a file under the
 * folder LUMO_TEST_SLOW_FOLDER (as the file system names it) takes
 * LUMO_TEST_SLOW_MS milliseconds longer (default 500), as on a slow or busy
 * disk. So a parse of a log there, or an image written there, is still under
 * way when the child's user quits: the quit arrives while the work runs,
 * however fast the machine. The first slowed read and the first slowed write
 * say so on standard error, before their pause: "child: slow read",
 * "child: slow write". lumoTestSlowCallsUnderWay() tells how many of them
 * are under way: once the program's main has returned, none may be, since
 * nothing of the program's work may go on while the process ends. Nothing
 * else is touched.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*Read)(int, void *, size_t);
typedef ssize_t (*Write)(int, const void *, size_t);

static atomic_int readSaid;
static atomic_int writeSaid;
static atomic_int underWay;

int lumoTestSlowCallsUnderWay(void)
{
    return atomic_load(&underWay);
}

static int isUnderFolder(int fd)
{
    const char *folder = getenv("LUMO_TEST_SLOW_FOLDER");
    if (fd <= STDERR_FILENO || !folder || !*folder)
        return 0;
    char link[32];
    char target[PATH_MAX] = {0};
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    const size_t folderLength = strlen(folder);
    return length > 0 && (size_t)length > folderLength && strncmp(target, folder, folderLength) == 0
            && target[folderLength] == '/';
}

static void takeLonger(atomic_int *said, const char *what)
{
    if (atomic_exchange(said, 1) == 0) {
        char line[64];
        const int length = snprintf(line, sizeof line, "child: slow %s\n", what);
        Write real = (Write)dlsym(RTLD_NEXT, "write");
        if (length > 0 && real(STDERR_FILENO, line, (size_t)length) < 0) {
            /* The test then waits in vain and says so. */
        }
    }
    const char *ms = getenv("LUMO_TEST_SLOW_MS");
    const long wait = ms && *ms ? strtol(ms, NULL, 10) : 500;
    struct timespec left = {wait / 1000, (wait % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR)
        ;
}

/* A slowed call: under way from its pause to its end. */
static void beginSlow(atomic_int *said, const char *what)
{
    atomic_fetch_add(&underWay, 1);
    takeLonger(said, what);
}

static ssize_t endSlow(ssize_t result)
{
    const int error = errno;
    atomic_fetch_sub(&underWay, 1);
    errno = error;
    return result;
}

ssize_t read(int fd, void *data, size_t size)
{
    static Read real;
    if (!real)
        real = (Read)dlsym(RTLD_NEXT, "read");
    if (!isUnderFolder(fd))
        return real(fd, data, size);
    beginSlow(&readSaid, "read");
    return endSlow(real(fd, data, size));
}

ssize_t write(int fd, const void *data, size_t size)
{
    static Write real;
    if (!real)
        real = (Write)dlsym(RTLD_NEXT, "write");
    if (!isUnderFolder(fd))
        return real(fd, data, size);
    beginSlow(&writeSaid, "write");
    return endSlow(real(fd, data, size));
}
