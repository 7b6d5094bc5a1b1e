// Writes a generated game log: lumo_loggen <path> [megabytes] [seed]
#include "loggen.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <path> [megabytes=200] [seed=1]\n", argv[0]);
        return 2;
    }
    const qint64 megabytes = argc > 2 ? std::atoll(argv[2]) : 200;
    const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    LumoBench::LogGenerator gen(seed);
    const qint64 written = gen.writeLog(QString::fromLocal8Bit(argv[1]), megabytes << 20);
    if (written < 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%lld bytes, %d recognised lines\n", written, gen.recognisedLines);
    return 0;
}
