#pragma once

#include <dlfcn.h>

// The test's end of the preloaded library that holds an image job at one
// step of its work (tests/support/heldimagejob.c): found in the process by
// its functions' names, so that a program without the library says so
// instead of failing to start.
namespace LumoTest {

class HeldImageJob final
{
public:
    enum Step { Drawing = 1, Encoding = 2 };

    // The calls a job may still make once it was asked to stop while held at
    // the step's first call, before it looks at the stop: the three other
    // texts of the header that both reports draw first; and no write, since
    // its buffer refuses the held one, at which the encoding gives up.
    static constexpr int drawingCallsOfAStep = 3;
    static constexpr int encodingCallsOfAStep = 0;

    HeldImageJob()
        : holdCall(find<void (*)(int)>("lumoTestHoldImageJob"))
        , releaseCall(find<void (*)()>("lumoTestReleaseImageJob"))
        , heldCall(find<int (*)()>("lumoTestImageJobHeld"))
        , afterCall(find<int (*)()>("lumoTestImageJobCallsAfterRelease"))
        , underWayCall(find<int (*)()>("lumoTestImageJobCallsUnderWay"))
    { }

    bool isLoaded() const
    {
        return holdCall && releaseCall && heldCall && afterCall && underWayCall;
    }

    // From this thread, which is never held: the next job's first call of
    // the step waits until release. Starts the counts afresh.
    void hold(Step step) const { holdCall(step); }
    // Holds nothing and counts nothing any more.
    void disarm() const { holdCall(0); }
    void release() const { releaseCall(); }
    bool isHeld() const { return heldCall() != 0; }
    // Calls of the held step that the job's thread made after the release.
    int callsAfterRelease() const { return afterCall(); }
    // The job's calls in progress, a held one included.
    int callsUnderWay() const { return underWayCall(); }

private:
    template<typename Function>
    static Function find(const char *name)
    {
        return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
    }

    void (*holdCall)(int) = nullptr;
    void (*releaseCall)() = nullptr;
    int (*heldCall)() = nullptr;
    int (*afterCall)() = nullptr;
    int (*underWayCall)() = nullptr;
};

} // namespace LumoTest
