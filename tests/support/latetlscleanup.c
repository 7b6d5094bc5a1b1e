/*
 * Preloaded into a test's child process: every thread-exit destructor that
 * libcrypto registers runs after a random pause of 0 to 3 ms. A thread that
 * used TLS frees OpenSSL's per-thread state in such a destructor after its
 * QThread::wait() has already returned; on a loaded machine that happens a
 * little late now and then, and this makes "a little late" happen on demand,
 * so that an exit which races it shows the race in a few runs instead of one
 * in a thousand.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef void (*Destructor)(void *);

/* A destructor is called with the value only, not the key, so each wrapped
 * key needs a trampoline of its own. libcrypto registers one or two. */
enum { wrappedKeys = 8 };
static Destructor originals[wrappedKeys];
static int wrapped;

static void pauseUpToThreeMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned int seed = (unsigned int)now.tv_nsec ^ ((unsigned int)gettid() << 16);
    const struct timespec pause = {0, (long)(rand_r(&seed) % 3000001)};
    nanosleep(&pause, NULL);
}

#define LATE(n) \
    static void late##n(void *value) \
    { \
        pauseUpToThreeMs(); \
        originals[n](value); \
    }
LATE(0)
LATE(1)
LATE(2)
LATE(3)
LATE(4)
LATE(5)
LATE(6)
LATE(7)

static const Destructor trampolines[wrappedKeys] = {late0, late1, late2, late3,
                                                    late4, late5, late6, late7};

static int fromLibcrypto(Destructor destructor)
{
    Dl_info info;
    memset(&info, 0, sizeof info);
    return dladdr((void *)(uintptr_t)destructor, &info) && info.dli_fname
            && strstr(info.dli_fname, "libcrypto") != NULL;
}

int pthread_key_create(pthread_key_t *key, Destructor destructor)
{
    static int (*real)(pthread_key_t *, Destructor);
    if (!real)
        real = (int (*)(pthread_key_t *, Destructor))dlsym(RTLD_NEXT, "pthread_key_create");
    if (destructor && fromLibcrypto(destructor)) {
        const int slot = __atomic_fetch_add(&wrapped, 1, __ATOMIC_SEQ_CST);
        if (slot < wrappedKeys) {
            originals[slot] = destructor;
            destructor = trampolines[slot];
        }
    }
    return real(key, destructor);
}
