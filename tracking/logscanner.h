#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>

class QIODevice;

namespace Lumo {

// Byte-level reading of the game log. A line can only become an event when it
// holds the leading text of one of the recognised messages, so lines without
// any of those texts are skipped before they are decoded or matched; the
// parser's own line matching decides for the few that remain. Lines are the
// non-empty pieces between carriage returns and line feeds, as the parser
// cuts decoded text, and are found on the bytes: both breaks are ASCII, so
// no UTF-8 sequence, valid or not, can hide one.
class LogScanner final
{
public:
    using LineSink = std::function<void(QByteArrayView line)>;
    // Asked before every read: true ends the scan there, with what the sink
    // got so far as all it gets.
    using StopCheck = std::function<bool()>;

    static constexpr qsizetype defaultBlockSize = 1 << 20;

    // leadingTexts: every text that a recognised message begins with (the
    // whole text of a message recognised as a whole).
    explicit LogScanner(const QList<QByteArray> &leadingTexts,
                        qsizetype blockSize = defaultBlockSize);

    // Reads the device from its current position to its end, in blocks, and
    // hands every line that may hold an event to the sink, in order, except
    // the last holdBack pieces (0 or 2), which are kept for a later pass.
    // Returns the offset, counted from where reading began, of the first held
    // back piece, or the number of bytes read when nothing is held back. A
    // scan that stopped returns the offset of the first byte not handed over.
    qint64 scan(QIODevice &device, int holdBack, const LineSink &sink,
                const StopCheck &stopped = {});

    // Whether the bytes hold the leading text of a recognised message.
    bool mayHoldEvent(QByteArrayView bytes) const;

private:
    // Hands the candidate lines of [begin, end), a run of whole pieces, to the
    // sink.
    void scanRegion(const char *begin, const char *end, const LineSink &sink) const;
    // The start of the first leading text in [begin, end) whose anchor lies
    // at or after p, or end.
    const char *nextText(const char *p, const char *begin, const char *end) const;
    const char *textAround(const char *q, const char *begin, const char *end) const;

    // The leading texts, grouped by the needle each begins with.
    QList<QList<QByteArray>> textsByNeedle;
    // A leading text that begins with no needle: the pre-filter would not be
    // sound, so every line is handed over.
    bool passAll = false;
    qsizetype blockSize = defaultBlockSize;
    QByteArray buffer;
};

} // namespace Lumo
