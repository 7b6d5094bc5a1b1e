/*
 * Preloaded into a test or its child: holds an image job of the analysis
 * window at one step of its work for as long as the test likes, so that a
 * stop arrives while the job draws or encodes, however fast the machine.
 *
 * Two calls are interposed by their mangled names: the drawing's
 * QPainter::drawText(const QPointF &, const QString &), which the program's
 * own code calls, and the encoding's QIODevice::write(const char *, qint64),
 * which the reports' PNG encoder and Qt's image writers call on the device
 * they write to. Nothing happens
 * until the test arms the library (lumoTestHoldImageJob) from its main
 * thread; the job's thread is then the first other thread that draws a
 * text. Its first call of the step that was asked for waits, saying
 * "child: held drawing" or "child: held encoding" on standard error, until
 * the test releases it (lumoTestReleaseImageJob); from then on the library
 * counts the calls of that step the job's thread still makes
 * (lumoTestImageJobCallsAfterRelease). lumoTestImageJobCallsUnderWay tells
 * how many of the job's calls are in progress, a held one included. Every
 * other call goes on as usual.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum Step { NoStep = 0, Drawing = 1, Encoding = 2 };

typedef void (*DrawText)(void *painter, const void *point, const void *text);
typedef long long (*Write)(void *device, const char *data, long long size);

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
/* Read without the lock on every call: most of the program's calls come
 * while nothing is armed. */
static atomic_int armed;
static pthread_t arming;
static int jobKnown;
static pthread_t job;
static int heldOnce;
static int held;
static int released;
static int callsAfterRelease;
static int underWay;

void lumoTestHoldImageJob(int step)
{
    pthread_mutex_lock(&lock);
    arming = pthread_self();
    jobKnown = 0;
    heldOnce = 0;
    held = 0;
    released = 0;
    callsAfterRelease = 0;
    underWay = 0;
    atomic_store(&armed, step);
    pthread_mutex_unlock(&lock);
}

void lumoTestReleaseImageJob(void)
{
    pthread_mutex_lock(&lock);
    released = 1;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

int lumoTestImageJobHeld(void)
{
    pthread_mutex_lock(&lock);
    const int result = held;
    pthread_mutex_unlock(&lock);
    return result;
}

int lumoTestImageJobCallsAfterRelease(void)
{
    pthread_mutex_lock(&lock);
    const int result = callsAfterRelease;
    pthread_mutex_unlock(&lock);
    return result;
}

int lumoTestImageJobCallsUnderWay(void)
{
    pthread_mutex_lock(&lock);
    const int result = underWay;
    pthread_mutex_unlock(&lock);
    return result;
}

static void say(const char *line)
{
    if (write(STDERR_FILENO, line, strlen(line)) < 0) {
        /* The test then waits in vain and says so. */
    }
}

/* Whether the call is one of the job's, which then counts as under way
 * until leave; holds it first where it is the step to hold. */
static int enter(int step)
{
    const int armedStep = atomic_load(&armed);
    if (armedStep == NoStep)
        return 0;
    pthread_mutex_lock(&lock);
    const pthread_t self = pthread_self();
    int ours = 0;
    if (!pthread_equal(self, arming)) {
        if (!jobKnown && step == Drawing) {
            jobKnown = 1;
            job = self;
        }
        ours = jobKnown && pthread_equal(self, job);
    }
    if (ours) {
        ++underWay;
        if (step == armedStep) {
            if (released) {
                ++callsAfterRelease;
            } else if (!heldOnce) {
                heldOnce = 1;
                held = 1;
                say(step == Drawing ? "child: held drawing\n" : "child: held encoding\n");
                while (!released)
                    pthread_cond_wait(&changed, &lock);
                held = 0;
            }
        }
    }
    pthread_mutex_unlock(&lock);
    return ours;
}

static void leave(int ours)
{
    if (!ours)
        return;
    pthread_mutex_lock(&lock);
    --underWay;
    pthread_mutex_unlock(&lock);
}

static void *next(const char *name)
{
    void *found = dlsym(RTLD_NEXT, name);
    if (!found) {
        say("child: the held image job library finds no ");
        say(name);
        say("\n");
    }
    return found;
}

void _ZN8QPainter8drawTextERK7QPointFRK7QString(void *painter, const void *point, const void *text)
{
    static _Atomic(DrawText) real;
    if (!atomic_load(&real))
        atomic_store(&real, (DrawText)next("_ZN8QPainter8drawTextERK7QPointFRK7QString"));
    const int ours = enter(Drawing);
    atomic_load (&real)(painter, point, text);
    leave(ours);
}

long long _ZN9QIODevice5writeEPKcx(void *device, const char *data, long long size)
{
    static _Atomic(Write) real;
    if (!atomic_load(&real))
        atomic_store(&real, (Write)next("_ZN9QIODevice5writeEPKcx"));
    const int ours = enter(Encoding);
    const long long result = atomic_load(&real)(device, data, size);
    leave(ours);
    return result;
}
