#include "logscanner.h"

#include <QIODevice>

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Lumo {

namespace {

// Every recognised message begins with one of these, so a line that holds
// none of them cannot yield an event: "Teralyst" covers TeralystEncounter.lua
// and TeralystAvatarScript.lua.
struct Needle
{
    const char *text;
    qsizetype size;
};

constexpr Needle needles[] = {
        {"Teralyst", 8},           {"EidolonMP.lua", 13}, {"SnapPickupToGround", 18},
        {"Starting load for", 17}, {"Logged in ", 10},
};

inline bool isBreak(char c)
{
    return c == '\r' || c == '\n';
}

// Whether one of the needles starts at p; end bounds the text.
inline bool needleAt(const char *p, const char *end)
{
    for (const Needle &n : needles) {
        if (end - p >= n.size && std::memcmp(p, n.text, size_t(n.size)) == 0)
            return true;
    }
    return false;
}

// First position in [p, end) where a needle may start: its first two bytes
// match one of the needles' first two bytes. Verification is left to the
// caller. Gives end when there is none.
const char *nextCandidate(const char *p, const char *end)
{
#ifdef __SSE2__
    const __m128i t0 = _mm_set1_epi8('T'), t1 = _mm_set1_epi8('e');
    const __m128i e0 = _mm_set1_epi8('E'), e1 = _mm_set1_epi8('i');
    const __m128i s0 = _mm_set1_epi8('S'), n1 = _mm_set1_epi8('n'), a1 = _mm_set1_epi8('t');
    const __m128i l0 = _mm_set1_epi8('L'), o1 = _mm_set1_epi8('o');
    while (end - p >= 17) {
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
        __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(c0, t0), _mm_cmpeq_epi8(c1, t1));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(c0, e0), _mm_cmpeq_epi8(c1, e1)));
        const __m128i s = _mm_cmpeq_epi8(c0, s0);
        hit = _mm_or_si128(
                hit,
                _mm_and_si128(s, _mm_or_si128(_mm_cmpeq_epi8(c1, n1), _mm_cmpeq_epi8(c1, a1))));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(c0, l0), _mm_cmpeq_epi8(c1, o1)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask)
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    for (; end - p >= 2; ++p) {
        const char a = p[0], b = p[1];
        if ((a == 'T' && b == 'e') || (a == 'E' && b == 'i') || (a == 'S' && (b == 'n' || b == 't'))
            || (a == 'L' && b == 'o'))
            return p;
    }
    return end;
}

const char *findBreak(const char *p, const char *end)
{
    while (p < end && !isBreak(*p))
        ++p;
    return p;
}

// Start of the piece that ends just before pieceEnd (pieceEnd > begin and
// pieceEnd[-1] is no break).
const char *pieceStart(const char *begin, const char *pieceEnd)
{
    const char *p = pieceEnd;
    while (p > begin && !isBreak(p[-1]))
        --p;
    return p;
}

// Skips breaks backwards: the end of the piece before position p, or begin.
const char *skipBreaksBack(const char *begin, const char *p)
{
    while (p > begin && isBreak(p[-1]))
        --p;
    return p;
}

} // namespace

LogScanner::LogScanner(qsizetype blockSize)
    : blockSize(blockSize > 0 ? blockSize : 1)
{ }

bool LogScanner::mayHoldEvent(QByteArrayView bytes)
{
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    while ((p = nextCandidate(p, end)) != end) {
        if (needleAt(p, end))
            return true;
        ++p;
    }
    return false;
}

void LogScanner::scanRegion(const char *begin, const char *end, const LineSink &sink)
{
    // floor: the end of the last line handed over, so the search position p
    // may run ahead of it past candidates that were not needles.
    const char *floor = begin;
    const char *p = begin;
    while (p < end) {
        const char *hit = nextCandidate(p, end);
        if (hit == end)
            return;
        if (!needleAt(hit, end)) {
            p = hit + 1;
            continue;
        }
        const char *lineBegin = pieceStart(floor, hit);
        const char *lineEnd = findBreak(hit, end);
        sink(QByteArrayView(lineBegin, lineEnd - lineBegin));
        floor = p = lineEnd;
    }
}

qint64 LogScanner::scan(QIODevice &device, int holdBack, const LineSink &sink)
{
    // buffer[0, filled) holds the bytes not yet handed over: the pieces that
    // may still be held back and an unfinished tail. consumed counts the
    // bytes before them.
    qint64 consumed = 0;
    qsizetype filled = 0;
    for (;;) {
        if (buffer.size() - filled < blockSize)
            buffer.resize(filled + blockSize);
        const qint64 got = device.read(buffer.data() + filled, blockSize);
        if (got <= 0)
            break;
        const char *begin = buffer.constData();
        const char *fresh = begin + filled;
        filled += got;
        const char *end = begin + filled;

        // Nothing new can be handed over until a line break arrives: the
        // pieces before it were dealt with when the block before came in.
        const char *cut = end;
        while (cut > fresh && !isBreak(cut[-1]))
            --cut;
        if (cut == fresh)
            continue;
        // Of the whole pieces before the last break, the last holdBack must
        // wait for the end of the data.
        for (int i = 0; i < holdBack && cut > begin; ++i) {
            const char *pieceEnd = skipBreaksBack(begin, cut);
            cut = pieceEnd > begin ? pieceStart(begin, pieceEnd) : begin;
        }
        if (cut == begin)
            continue;
        scanRegion(begin, cut, sink);
        consumed += cut - begin;
        filled = end - cut;
        std::memmove(buffer.data(), cut, size_t(filled));
    }

    // The end of the data: find the pieces that are held back in what is left.
    const char *begin = buffer.constData();
    const char *end = begin + filled;
    const char *first = end;
    int kept = 0;
    for (const char *p = skipBreaksBack(begin, end); p > begin && kept < holdBack; ++kept) {
        first = pieceStart(begin, p);
        p = skipBreaksBack(begin, first);
    }
    // With fewer pieces than are held back nothing is parsed, and the next
    // pass begins at the first of them.
    if (kept == holdBack)
        scanRegion(begin, first, sink);
    return consumed + (first - begin);
}

} // namespace Lumo
