/*
 * Preloaded into a test: on a connection to the port named in the file that
 * LUMO_TEST_QUICK_PEER names (its decimal number; no file or an empty one:
 * no port), the first write returns only once the peer's answer is there
 * to be read, or after 10 s. So a peer that answers before the client has
 * taken its next step, which a loaded machine makes happen now and then,
 * happens on every connection: a TLS client then reads the server's answer
 * already within the call that sent its first message.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

typedef int (*Connect)(int, const struct sockaddr *, socklen_t);
typedef ssize_t (*Write)(int, const void *, size_t);

enum { heldMax = 64 };
static int held[heldMax]; /* descriptors whose first write waits; 0: free */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static int chosenPort(void)
{
    const char *path = getenv("LUMO_TEST_QUICK_PEER");
    FILE *file = path ? fopen(path, "re") : NULL;
    int port = 0;
    if (file) {
        if (fscanf(file, "%d", &port) != 1)
            port = 0;
        fclose(file);
    }
    return port;
}

static int portOf(const struct sockaddr *address)
{
    if (address && address->sa_family == AF_INET)
        return ntohs(((const struct sockaddr_in *)address)->sin_port);
    if (address && address->sa_family == AF_INET6)
        return ntohs(((const struct sockaddr_in6 *)address)->sin6_port);
    return -1;
}

/* Marks fd (mark) or takes its mark away; gives whether it was marked. */
static int markHeld(int fd, int mark)
{
    int was = 0;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < heldMax; ++i) {
        if (held[i] == fd + 1) {
            held[i] = 0;
            was = 1;
        }
    }
    for (int i = 0; mark && i < heldMax; ++i) {
        if (held[i] == 0) {
            held[i] = fd + 1;
            break;
        }
    }
    pthread_mutex_unlock(&lock);
    return was;
}

int connect(int fd, const struct sockaddr *address, socklen_t length)
{
    static Connect real;
    if (!real)
        real = (Connect)dlsym(RTLD_NEXT, "connect");
    const int port = portOf(address);
    markHeld(fd, port > 0 && port == chosenPort());
    return real(fd, address, length);
}

ssize_t write(int fd, const void *buffer, size_t count)
{
    static Write real;
    if (!real)
        real = (Write)dlsym(RTLD_NEXT, "write");
    const ssize_t written = real(fd, buffer, count);
    if (written <= 0 || !markHeld(fd, 0))
        return written;
    /* A connection that failed before its first write leaves its mark,
     * and its number may be given to a descriptor of another kind. */
    struct sockaddr_storage peer;
    socklen_t length = sizeof peer;
    if (getpeername(fd, (struct sockaddr *)&peer, &length) != 0
        || portOf((const struct sockaddr *)&peer) != chosenPort())
        return written;
    const int error = errno;
    struct pollfd answer = {fd, POLLIN, 0};
    poll(&answer, 1, 10000);
    errno = error;
    return written;
}
