/*
 * Preloaded into a test: the system resolver's lookup of a name under
 * ".lumo.test" waits at a gate of the test's, a named pipe with the name's
 * own name in the folder of LUMO_TEST_LOOKUP_GATES, for as long as the test
 * likes, and then gives what the test wrote there: numeric addresses,
 * separated by commas, in the order the test wants them tried (say
 * "::1,127.0.0.1", as a hosts file that lists localhost on both gives it),
 * or "fail" (or nothing, once the test closed the gate) for a name that does
 * not resolve. Every other name is looked up as usual. So a lookup that takes
 * many seconds, or never ends, and any order of a name's addresses, happen on
 * demand, whatever the machine's own hosts file says.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*Lookup)(const char *, const char *, const struct addrinfo *, struct addrinfo **);

static int gated(const char *node)
{
    static const char suffix[] = ".lumo.test";
    const size_t length = node ? strlen(node) : 0;
    const size_t suffixLength = sizeof suffix - 1;
    return length > suffixLength && strcmp(node + length - suffixLength, suffix) == 0;
}

/* The addresses of answer, one lookup each, chained in their order. The C
 * library's freeaddrinfo frees entry by entry, so a chain made of several of
 * its lists is freed as one. */
static int numericList(Lookup real, char *answer, const char *service, const struct addrinfo *hints,
                       struct addrinfo **found)
{
    struct addrinfo numeric = {0};
    if (hints)
        numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    struct addrinfo *first = NULL;
    struct addrinfo **end = &first;
    char *rest = answer;
    for (char *address = strsep(&rest, ","); address; address = strsep(&rest, ",")) {
        struct addrinfo *some = NULL;
        if (*address == '\0' || real(address, service, &numeric, &some) != 0)
            continue;
        *end = some;
        while (*end)
            end = &(*end)->ai_next;
    }
    if (!first)
        return EAI_NONAME;
    *found = first;
    return 0;
}

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                struct addrinfo **found)
{
    static Lookup real;
    if (!real)
        real = (Lookup)dlsym(RTLD_NEXT, "getaddrinfo");
    const char *gates = getenv("LUMO_TEST_LOOKUP_GATES");
    if (!gates || !gated(node))
        return real(node, service, hints, found);

    char path[4096];
    if (snprintf(path, sizeof path, "%s/%s", gates, node) >= (int)sizeof path)
        return EAI_NONAME;
    const int gate = open(path, O_RDONLY | O_CLOEXEC);
    if (gate < 0)
        return EAI_NONAME;
    char answer[256];
    size_t got = 0;
    while (got < sizeof answer - 1) {
        if (read(gate, answer + got, 1) != 1 || answer[got] == '\n')
            break;
        ++got;
    }
    close(gate);
    answer[got] = '\0';
    if (got == 0 || strcmp(answer, "fail") == 0)
        return EAI_NONAME;
    return numericList(real, answer, service, hints, found);
}
