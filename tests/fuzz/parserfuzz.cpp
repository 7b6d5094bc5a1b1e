// libFuzzer target over the parser's line matching and its live passes.
//
// Besides crashes, hangs and sanitizer reports it checks, for every input,
// that the pre-filtered block reading gives exactly the events of the plain
// path (whole text decoded, cut at line breaks, every line matched), offline
// and over live passes in random pieces, and that the live position stays
// inside the data.
#include "eeparser.h"
#include "logevent.h"
#include "logscanner.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Seen
{
    int id;
    int type;
    quint32 timeBits;
    int value;
    QString name;
    bool operator==(const Seen &) const = default;
};

struct Recorder
{
    Lumo::EEParser parser {QString(), false};
    QList<Seen> events;
    Recorder()
    {
        QObject::connect(&parser, &Lumo::EEParser::logEvent, &parser, [this](Lumo::LogEvent &e) {
            quint32 bits;
            const float t = e.time();
            std::memcpy(&bits, &t, sizeof bits);
            events.append({e.id(), int(e.type()), bits, e.value(), e.name()});
        });
    }
    void restart()
    {
        parser.reset();
        events.clear();
    }
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "parserfuzz: %s\n", what);
    std::abort();
}

void plainOffline(Recorder &r, const QByteArray &bytes)
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]"));
    for (QString line : QString::fromUtf8(bytes).split(breaks, Qt::SkipEmptyParts))
        r.parser.parseLine(line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "parserfuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Recorder plain, fast, live;

    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // The whole input as one line.
    QString whole = QString::fromUtf8(bytes);
    plain.restart();
    plain.parser.parseLine(whole);

    // Offline: plain path against the scanner with a block size taken from
    // the input, so that blocks end anywhere.
    plain.restart();
    plainOffline(plain, bytes);
    fast.restart();
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        const qsizetype block = size ? 1 + data[0] % 64 : 1;
        Lumo::LogScanner scanner(Lumo::EEParser::leadingTexts(), block);
        const qint64 consumed = scanner.scan(buffer, 0, [](QByteArrayView line) {
            QString text = QString::fromUtf8(line);
            fast.parser.parseLine(text);
        });
        if (consumed != qint64(size))
            fail("offline scan did not consume the whole input");
    }
    if (fast.events != plain.events)
        fail("scanned offline events differ from the plain path");

    // Live: the input followed by two more lines, appended in pieces, one
    // pass after each; every line of the input is parsed once, in order.
    const QByteArray grown = bytes + "\n x\n y\n";
    plain.restart();
    plainOffline(plain, grown);
    live.restart();
    QByteArray file;
    qsizetype written = 0;
    size_t cursor = 0;
    while (written < grown.size()) {
        const qsizetype step = cursor < size ? 1 + data[cursor++] % 97 : grown.size() - written;
        file += grown.mid(written, step);
        written += step;
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        if (!buffer.seek(live.parser.readPosition()))
            fail("live position outside the data");
        live.parser.readNewText(buffer);
        if (live.parser.readPosition() < 0 || live.parser.readPosition() > file.size())
            fail("live position outside the data");
    }
    if (live.events != plain.events)
        fail("live events differ from the plain path");
    return 0;
}
