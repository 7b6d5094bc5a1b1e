// Writes a generated game log:
//   lumo_loggen <path> [megabytes] [seed]     a log of that size, cut at a line
//   lumo_loggen <path> --nights N [seed]      a log of N whole nights
// and says what it holds: its nights, with the runs of each.
#include "loggen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s <path> [megabytes=200] [seed=1]\n"
                     "       %s <path> --nights N [seed=1]\n",
                     argv[0], argv[0]);
        return 2;
    }
    const bool byNights = argc > 2 && std::strcmp(argv[2], "--nights") == 0;
    const int seedArg = byNights ? 4 : 3;
    const qint64 amount = byNights ? (argc > 3 ? std::atoll(argv[3]) : 1)
                                   : (argc > 2 ? std::atoll(argv[2]) : 200);
    const uint64_t seed = argc > seedArg ? std::strtoull(argv[seedArg], nullptr, 10) : 1;
    if (amount <= 0) {
        std::fprintf(stderr, "nothing to write: give a positive size or number of nights\n");
        return 2;
    }
    LumoBench::LogGenerator gen(seed);
    const QString path = QString::fromLocal8Bit(argv[1]);
    const qint64 written =
            byNights ? gen.writeNights(path, int(amount)) : gen.writeLog(path, amount << 20);
    if (written < 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    QByteArray runs;
    for (const LumoBench::WrittenNight &night : gen.written())
        runs += ' ' + QByteArray::number(night.runs.size()) + (night.over ? "" : " (cut)");
    std::printf("%lld bytes, %d recognised lines, %lld nights with these runs:%s\n", written,
                gen.recognisedLines, qint64(gen.written().size()), runs.constData());
    return 0;
}
