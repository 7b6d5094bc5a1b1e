/*
 * Preloaded into a test: a thread named LUMO_TEST_SLOW_THREAD (as the
 * system names it, up to 15 letters), once it has woken an event loop, gets
 * its next turn only LUMO_TEST_SLOW_WAKE_MS milliseconds later (default
 * 100). An event loop is woken by a write of 8 bytes to its eventfd, after
 * an event was posted to it; the pause comes after that write, so the loop
 * handles the event while the posting thread has not yet taken its next
 * step, as on a loaded machine now and then. A test that
 * takes one signal of a thread for all that the thread sends with it sees
 * the difference every time. Nothing else is touched.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*Write)(int, const void *, size_t);

static int isSlowThread(void)
{
    const char *slow = getenv("LUMO_TEST_SLOW_THREAD");
    char name[16] = {0};
    return slow && *slow && pthread_getname_np(pthread_self(), name, sizeof name) == 0
            && strncmp(name, slow, sizeof name - 1) == 0;
}

static int isEventFd(int fd)
{
    char link[32];
    char target[32] = {0};
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    return length > 0 && strcmp(target, "anon_inode:[eventfd]") == 0;
}

static void takeTurnLate(void)
{
    const char *ms = getenv("LUMO_TEST_SLOW_WAKE_MS");
    const long wait = ms && *ms ? strtol(ms, NULL, 10) : 100;
    struct timespec left = {wait / 1000, (wait % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR)
        ;
}

ssize_t write(int fd, const void *data, size_t size)
{
    static Write real;
    if (!real)
        real = (Write)dlsym(RTLD_NEXT, "write");
    const ssize_t written = real(fd, data, size);
    if (written == 8 && size == 8 && isSlowThread() && isEventFd(fd))
        takeTurnLate();
    return written;
}
