#pragma once

#include <cstdint>

namespace LumoBench {

// The generated logs' one source of chance, so that a seed gives the same log
// on every machine: a xorshift generator, never the platform's.
class LogRandom final
{
public:
    explicit LogRandom(uint64_t seed)
        : state(seed * 2654435761u + 1)
    { }

    // A pseudo-random number in [0, n).
    uint32_t below(uint32_t n) { return uint32_t((next() >> 33) % n); }

    // A pseudo-random number in [low, high).
    int64_t between(int64_t low, int64_t high)
    {
        return low + int64_t(below(uint32_t(high - low)));
    }

private:
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }

    uint64_t state;
};

} // namespace LumoBench
