/*
 * Preloaded into a test or its child: the folder of LUMO_TEST_FULL_FOLDER
 * behaves like a small file system of its own that is nearly full.
 *
 * - Files under it may take LUMO_TEST_FULL_FOLDER_BYTES more bytes, counted
 *   over every write, pwrite, writev, pwritev, sendfile and copy_file_range
 *   to a descriptor of a file under it; freeing a file gives nothing back.
 *   The write that crosses the budget is short, every later one fails with
 *   ENOSPC, as on a real full disk. Without the variable there is no limit.
 * - A rename between the folder and a place outside it fails with EXDEV, as
 *   between two file systems: a program that copies instead meets the full
 *   disk as it would there.
 * - A rename to a path under the folder that the pattern
 *   LUMO_TEST_FULL_FOLDER_NO_ROOM_FOR matches (fnmatch with FNM_PATHNAME, on
 *   the path relative to the folder) fails with ENOSPC, as in a directory
 *   that cannot grow: every one, or only the first
 *   LUMO_TEST_FULL_FOLDER_NO_ROOM_TIMES of them, as when an undo has freed
 *   room since.
 * - With LUMO_TEST_FULL_FOLDER_GATE, the named pipe of a gate, the write
 *   numbered LUMO_TEST_FULL_FOLDER_HOLD_WRITE (the first is 1) or the first
 *   rename to the name LUMO_TEST_FULL_FOLDER_HOLD_RENAME under the folder
 *   waits until the test writes a line there (or closes the gate), after
 *   telling so on standard error: "fullfolder: holding ...". So the test
 *   can make something happen at that very point.
 *
 * glibc's stdio writes through calls of its own that no preloaded library
 * sees: a program under test has to write through the descriptor. A test
 * that preloads this into itself changes the settings while it runs with
 * lumoTestFullFolder (see tests/support/fullfolder.h). The state is the
 * process's, shared by its threads.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t fromEnvironment = PTHREAD_ONCE_INIT;

/* Under lock. */
static char folder[PATH_MAX];
static size_t folderLength;
static long long budget = -1; /* bytes still free; -1: no limit */
static char noRoomFor[PATH_MAX];
static long long noRoomLeft; /* renames it still refuses; 0: every one */
static char gate[PATH_MAX];
static long long holdWrite;
static char holdRename[NAME_MAX + 1];
static long long writes; /* writes to files under the folder so far */
static int held;

typedef ssize_t (*Write)(int, const void *, size_t);
typedef ssize_t (*Pwrite)(int, const void *, size_t, off_t);
typedef ssize_t (*Writev)(int, const struct iovec *, int);
typedef ssize_t (*Pwritev)(int, const struct iovec *, int, off_t);
typedef ssize_t (*Pwritev2)(int, const struct iovec *, int, off_t, int);
typedef ssize_t (*Sendfile)(int, int, off_t *, size_t);
typedef ssize_t (*CopyFileRange)(int, off64_t *, int, off64_t *, size_t, unsigned int);
typedef int (*Rename)(const char *, const char *);
typedef int (*Renameat)(int, const char *, int, const char *);
typedef int (*Renameat2)(int, const char *, int, const char *, unsigned int);

/* The next definition of name, the C library's, looked up at its first use. */
#define REAL(name, Type) \
    static Type real_##name; \
    if (!real_##name) \
    real_##name = (Type)dlsym(RTLD_NEXT, #name)

static void copyText(char *to, size_t size, const char *from)
{
    snprintf(to, size, "%s", from ? from : "");
}

static void readEnvironment(void)
{
    pthread_mutex_lock(&lock);
    copyText(folder, sizeof folder, getenv("LUMO_TEST_FULL_FOLDER"));
    folderLength = strlen(folder);
    const char *bytes = getenv("LUMO_TEST_FULL_FOLDER_BYTES");
    budget = bytes && *bytes ? atoll(bytes) : -1;
    copyText(noRoomFor, sizeof noRoomFor, getenv("LUMO_TEST_FULL_FOLDER_NO_ROOM_FOR"));
    const char *times = getenv("LUMO_TEST_FULL_FOLDER_NO_ROOM_TIMES");
    noRoomLeft = times ? atoll(times) : 0;
    copyText(gate, sizeof gate, getenv("LUMO_TEST_FULL_FOLDER_GATE"));
    const char *write = getenv("LUMO_TEST_FULL_FOLDER_HOLD_WRITE");
    holdWrite = write ? atoll(write) : 0;
    copyText(holdRename, sizeof holdRename, getenv("LUMO_TEST_FULL_FOLDER_HOLD_RENAME"));
    pthread_mutex_unlock(&lock);
}

/* folder NULL or empty lifts every limit; budget below 0 means none;
 * noRoomTimes 0 refuses every rename that noRoomFor matches. */
void lumoTestFullFolder(const char *newFolder, long long newBudget, const char *newNoRoomFor,
                        long long noRoomTimes)
{
    pthread_once(&fromEnvironment, readEnvironment);
    pthread_mutex_lock(&lock);
    copyText(folder, sizeof folder, newFolder);
    folderLength = strlen(folder);
    budget = newBudget;
    copyText(noRoomFor, sizeof noRoomFor, newNoRoomFor);
    noRoomLeft = noRoomTimes;
    writes = 0;
    pthread_mutex_unlock(&lock);
}

/* Under lock. */
static int isUnder(const char *path)
{
    return folderLength > 0 && strncmp(path, folder, folderLength) == 0
            && path[folderLength] == '/';
}

/* The path of what fd is open on, or an empty text. */
static void pathOf(int fd, char *path, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, size - 1);
    path[length > 0 ? length : 0] = '\0';
}

/* The absolute path that (dirfd, path) names, its folder without symbolic
 * links, as the folder of the settings is given. */
static void resolve(int dirfd, const char *path, char *out, size_t size)
{
    char joined[PATH_MAX * 2];
    if (path[0] == '/') {
        copyText(joined, sizeof joined, path);
    } else {
        char base[PATH_MAX];
        if (dirfd == AT_FDCWD) {
            if (!getcwd(base, sizeof base))
                base[0] = '\0';
        } else {
            pathOf(dirfd, base, sizeof base);
        }
        snprintf(joined, sizeof joined, "%s/%s", base, path);
    }
    char *slash = strrchr(joined, '/');
    char parent[PATH_MAX];
    if (slash && slash != joined) {
        *slash = '\0';
        if (realpath(joined, parent)) {
            snprintf(out, size, "%s/%s", parent, slash + 1);
            return;
        }
        *slash = '/';
    }
    copyText(out, size, joined);
}

static void say(const char *text)
{
    REAL(write, Write);
    real_write(2, text, strlen(text));
}

/* Waits for the test's line at the gate. */
static void holdAtGate(const char *what)
{
    char path[PATH_MAX];
    pthread_mutex_lock(&lock);
    copyText(path, sizeof path, gate);
    pthread_mutex_unlock(&lock);
    char line[PATH_MAX + 64];
    snprintf(line, sizeof line, "fullfolder: holding %s\n", what);
    say(line);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        ;
    close(fd);
}

/* Before a write of count bytes to fd: how many of them may go, 0 with
 * errno ENOSPC when none, or count itself when fd is not under the folder.
 * *counted tells whether the budget was charged, to be given back in part
 * by giveBack. */
static size_t allowance(int fd, size_t count, int *counted)
{
    *counted = 0;
    pthread_once(&fromEnvironment, readEnvironment);
    pthread_mutex_lock(&lock);
    const int watched = folderLength > 0;
    pthread_mutex_unlock(&lock);
    if (!watched || count == 0)
        return count;

    char path[PATH_MAX];
    pathOf(fd, path, sizeof path);
    pthread_mutex_lock(&lock);
    if (!isUnder(path)) {
        pthread_mutex_unlock(&lock);
        return count;
    }
    const long long number = ++writes;
    const int hold = !held && holdWrite > 0 && number == holdWrite && gate[0];
    if (hold)
        held = 1;
    pthread_mutex_unlock(&lock);
    if (hold) {
        char what[PATH_MAX + 64];
        snprintf(what, sizeof what, "write %lld to %s", number, path);
        holdAtGate(what);
    }

    pthread_mutex_lock(&lock);
    size_t allowed = count;
    if (budget >= 0) {
        if ((unsigned long long)budget < count)
            allowed = (size_t)budget;
        budget -= (long long)allowed;
        *counted = 1;
    }
    pthread_mutex_unlock(&lock);
    if (allowed == 0)
        errno = ENOSPC;
    return allowed;
}

/* What a write that was allowed that much did not use. */
static void giveBack(int counted, size_t allowed, ssize_t written)
{
    if (!counted)
        return;
    const size_t used = written > 0 ? (size_t)written : 0;
    if (used >= allowed)
        return;
    pthread_mutex_lock(&lock);
    budget += (long long)(allowed - used);
    pthread_mutex_unlock(&lock);
}

/* The body of a call that writes count bytes to fd: call, which writes
 * `allowed` of them, within the budget. */
#define WITHIN_BUDGET(fd, count, call) \
    int counted; \
    const size_t allowed = allowance(fd, count, &counted); \
    if (allowed == 0 && (count) > 0) \
        return -1; \
    const ssize_t written = (call); \
    giveBack(counted, allowed, written); \
    return written

ssize_t write(int fd, const void *data, size_t count)
{
    REAL(write, Write);
    WITHIN_BUDGET(fd, count, real_write(fd, data, allowed));
}

ssize_t pwrite(int fd, const void *data, size_t count, off_t offset)
{
    REAL(pwrite, Pwrite);
    WITHIN_BUDGET(fd, count, real_pwrite(fd, data, allowed, offset));
}

ssize_t pwrite64(int fd, const void *data, size_t count, off64_t offset)
{
    REAL(pwrite64, Pwrite);
    WITHIN_BUDGET(fd, count, real_pwrite64(fd, data, allowed, offset));
}

/* The vector cut down to allowed bytes, in the space given. */
static int cut(const struct iovec *vector, int count, size_t allowed, struct iovec *out)
{
    int used = 0;
    for (int i = 0; i < count && allowed > 0; ++i) {
        out[used] = vector[i];
        if (out[used].iov_len > allowed)
            out[used].iov_len = allowed;
        allowed -= out[used].iov_len;
        ++used;
    }
    return used;
}

/* offset and flags are passed on only by the calls that take them. */
static ssize_t limitedVector(int fd, const struct iovec *vector, int count, off_t offset, int flags,
                             Pwritev2 through)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += vector[i].iov_len;
    int counted;
    const size_t allowed = allowance(fd, total, &counted);
    if (allowed == 0 && total > 0)
        return -1;
    if (allowed == total)
        return through(fd, vector, count, offset, flags);
    struct iovec *shorter = malloc(sizeof *shorter * (size_t)count);
    if (!shorter) {
        giveBack(counted, allowed, 0);
        errno = ENOMEM;
        return -1;
    }
    const ssize_t written =
            through(fd, shorter, cut(vector, count, allowed, shorter), offset, flags);
    free(shorter);
    giveBack(counted, allowed, written);
    return written;
}

static ssize_t throughWritev(int fd, const struct iovec *vector, int count, off_t offset, int flags)
{
    (void)offset;
    (void)flags;
    REAL(writev, Writev);
    return real_writev(fd, vector, count);
}

static ssize_t throughPwritev(int fd, const struct iovec *vector, int count, off_t offset,
                              int flags)
{
    (void)flags;
    REAL(pwritev, Pwritev);
    return real_pwritev(fd, vector, count, offset);
}

static ssize_t throughPwritev64(int fd, const struct iovec *vector, int count, off_t offset,
                                int flags)
{
    (void)flags;
    REAL(pwritev64, Pwritev);
    return real_pwritev64(fd, vector, count, offset);
}

static ssize_t throughPwritev2(int fd, const struct iovec *vector, int count, off_t offset,
                               int flags)
{
    REAL(pwritev2, Pwritev2);
    return real_pwritev2(fd, vector, count, offset, flags);
}

static ssize_t throughPwritev64v2(int fd, const struct iovec *vector, int count, off_t offset,
                                  int flags)
{
    REAL(pwritev64v2, Pwritev2);
    return real_pwritev64v2(fd, vector, count, offset, flags);
}

ssize_t writev(int fd, const struct iovec *vector, int count)
{
    return limitedVector(fd, vector, count, 0, 0, throughWritev);
}

ssize_t pwritev(int fd, const struct iovec *vector, int count, off_t offset)
{
    return limitedVector(fd, vector, count, offset, 0, throughPwritev);
}

ssize_t pwritev64(int fd, const struct iovec *vector, int count, off64_t offset)
{
    return limitedVector(fd, vector, count, offset, 0, throughPwritev64);
}

ssize_t pwritev2(int fd, const struct iovec *vector, int count, off_t offset, int flags)
{
    return limitedVector(fd, vector, count, offset, flags, throughPwritev2);
}

ssize_t pwritev64v2(int fd, const struct iovec *vector, int count, off64_t offset, int flags)
{
    return limitedVector(fd, vector, count, offset, flags, throughPwritev64v2);
}

ssize_t sendfile(int out, int in, off_t *offset, size_t count)
{
    REAL(sendfile, Sendfile);
    WITHIN_BUDGET(out, count, real_sendfile(out, in, offset, allowed));
}

ssize_t sendfile64(int out, int in, off64_t *offset, size_t count)
{
    REAL(sendfile64, Sendfile);
    WITHIN_BUDGET(out, count, real_sendfile64(out, in, offset, allowed));
}

ssize_t copy_file_range(int in, off64_t *inOffset, int out, off64_t *outOffset, size_t count,
                        unsigned int flags)
{
    REAL(copy_file_range, CopyFileRange);
    WITHIN_BUDGET(out, count, real_copy_file_range(in, inOffset, out, outOffset, allowed, flags));
}

/* 0 when the rename may go on (after a hold, when it is the one to hold),
 * or the error it fails with. */
static int renameCheck(int fromDir, const char *from, int toDir, const char *to)
{
    pthread_once(&fromEnvironment, readEnvironment);
    pthread_mutex_lock(&lock);
    const int watched = folderLength > 0;
    pthread_mutex_unlock(&lock);
    if (!watched || !from || !to)
        return 0;

    char source[PATH_MAX * 2];
    char target[PATH_MAX * 2];
    resolve(fromDir, from, source, sizeof source);
    resolve(toDir, to, target, sizeof target);
    const char *slash = strrchr(target, '/');
    const char *name = slash ? slash + 1 : target;
    pthread_mutex_lock(&lock);
    const int sourceUnder = isUnder(source);
    const int targetUnder = isUnder(target);
    int error = 0;
    if (sourceUnder != targetUnder)
        error = EXDEV;
    else if (targetUnder && noRoomFor[0]
             && fnmatch(noRoomFor, target + folderLength + 1, FNM_PATHNAME) == 0) {
        error = ENOSPC;
        if (noRoomLeft > 0 && --noRoomLeft == 0)
            noRoomFor[0] = '\0';
    }
    const int hold = !error && targetUnder && !held && holdRename[0] && gate[0]
            && strcmp(name, holdRename) == 0;
    if (hold)
        held = 1;
    pthread_mutex_unlock(&lock);
    if (hold) {
        char what[PATH_MAX * 2 + 64];
        snprintf(what, sizeof what, "the rename to %s", target);
        holdAtGate(what);
    }
    return error;
}

int rename(const char *from, const char *to)
{
    REAL(rename, Rename);
    const int error = renameCheck(AT_FDCWD, from, AT_FDCWD, to);
    if (error) {
        errno = error;
        return -1;
    }
    return real_rename(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    REAL(renameat, Renameat);
    const int error = renameCheck(fromDir, from, toDir, to);
    if (error) {
        errno = error;
        return -1;
    }
    return real_renameat(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    REAL(renameat2, Renameat2);
    const int error = renameCheck(fromDir, from, toDir, to);
    if (error) {
        errno = error;
        return -1;
    }
    return real_renameat2(fromDir, from, toDir, to, flags);
}
