#include "logscanner.h"

#include <QIODevice>

#include <cstring>
#include <iterator>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
// LUMO_SCAN_NO_AVX2 leaves the 16-byte search alone in charge, so that a
// build can test it on a processor that has AVX2 (the fuzz run does).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(LUMO_SCAN_NO_AVX2)
#include <immintrin.h>
#define LUMO_SCAN_AVX2 1
#endif

namespace Lumo {

namespace {

// Every recognised message begins with one of these: "Teralyst" covers
// TeralystEncounter.lua and TeralystAvatarScript.lua. Each is looked for by
// four bytes of it (its anchor, at the given offset) that are rare in the
// game's other lines; where one is found, the leading texts that begin with
// it are compared in full.
struct Needle
{
    const char *text;
    qsizetype size;
    qsizetype anchor;
};

constexpr Needle needles[] = {
        {"Teralyst", 8, 0},
        {"EidolonMP.lua", 13, 6}, // "nMP."
        {"SnapPickupToGround", 18, 3}, // "pPic"
        {"Starting load for", 17, 12}, // "d fo"
        {"Logged in ", 10, 2}, // "gged"
};
constexpr int needleCount = int(std::size(needles));

inline bool isBreak(char c)
{
    return c == '\r' || c == '\n';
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

#ifdef LUMO_SCAN_AVX2
// The anchor search 32 bytes at a time, on processors that have AVX2. It
// moves p on to where it stopped and gives the first text that verify
// accepts, or nullptr when the remaining bytes are too few for a block.
template<typename Verify>
__attribute__((target("avx2"))) const char *nextTextAvx2(const char *&p, const char *end,
                                                         Verify verify)
{
    __m256i anchors[needleCount][4];
    for (int i = 0; i < needleCount; ++i) {
        for (int k = 0; k < 4; ++k)
            anchors[i][k] = _mm256_set1_epi8(needles[i].text[needles[i].anchor + k]);
    }
    while (end - p >= 32 + 3) {
        __m256i c[4];
        for (int k = 0; k < 4; ++k)
            c[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + k));
        __m256i hit = _mm256_setzero_si256();
        for (int i = 0; i < needleCount; ++i) {
            const __m256i m =
                    _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(c[0], anchors[i][0]),
                                                      _mm256_cmpeq_epi8(c[1], anchors[i][1])),
                                     _mm256_and_si256(_mm256_cmpeq_epi8(c[2], anchors[i][2]),
                                                      _mm256_cmpeq_epi8(c[3], anchors[i][3])));
            hit = _mm256_or_si256(hit, m);
        }
        for (unsigned mask = unsigned(_mm256_movemask_epi8(hit)); mask; mask &= mask - 1) {
            if (const char *start = verify(p + __builtin_ctz(mask)))
                return start;
        }
        p += 32;
    }
    return nullptr;
}

bool hasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

} // namespace

LogScanner::LogScanner(const QList<QByteArray> &leadingTexts, qsizetype blockSize)
    : textsByNeedle(needleCount)
    , blockSize(blockSize > 0 ? blockSize : 1)
{
    for (const QByteArray &text : leadingTexts) {
        bool grouped = false;
        for (int i = 0; i < needleCount && !grouped; ++i) {
            if (text.startsWith(QByteArrayView(needles[i].text, needles[i].size))) {
                textsByNeedle[i].append(text);
                grouped = true;
            }
        }
        passAll = passAll || !grouped;
    }
}

const char *LogScanner::textAround(const char *q, const char *begin, const char *end) const
{
    for (int i = 0; i < needleCount; ++i) {
        const Needle &n = needles[i];
        const char *start = q - n.anchor;
        if (start < begin || end - start < n.size || std::memcmp(q, n.text + n.anchor, 4) != 0
            || std::memcmp(start, n.text, size_t(n.size)) != 0)
            continue;
        for (const QByteArray &text : textsByNeedle.at(i)) {
            if (end - start >= text.size()
                && std::memcmp(start, text.constData(), size_t(text.size())) == 0)
                return start;
        }
    }
    return nullptr;
}

const char *LogScanner::nextText(const char *p, const char *begin, const char *end) const
{
#ifdef LUMO_SCAN_AVX2
    if (hasAvx2()) {
        const auto verify = [&](const char *q) { return textAround(q, begin, end); };
        if (const char *start = nextTextAvx2(p, end, verify))
            return start;
    }
#endif
#ifdef __SSE2__
    __m128i anchors[needleCount][4];
    for (int i = 0; i < needleCount; ++i) {
        for (int k = 0; k < 4; ++k)
            anchors[i][k] = _mm_set1_epi8(needles[i].text[needles[i].anchor + k]);
    }
    while (end - p >= 16 + 3) {
        __m128i c[4];
        for (int k = 0; k < 4; ++k)
            c[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
        __m128i hit = _mm_setzero_si128();
        for (int i = 0; i < needleCount; ++i) {
            const __m128i m = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(c[0], anchors[i][0]),
                                                          _mm_cmpeq_epi8(c[1], anchors[i][1])),
                                            _mm_and_si128(_mm_cmpeq_epi8(c[2], anchors[i][2]),
                                                          _mm_cmpeq_epi8(c[3], anchors[i][3])));
            hit = _mm_or_si128(hit, m);
        }
        for (unsigned mask = unsigned(_mm_movemask_epi8(hit)); mask; mask &= mask - 1) {
            if (const char *start = textAround(p + __builtin_ctz(mask), begin, end))
                return start;
        }
        p += 16;
    }
#endif
    for (; end - p >= 4; ++p) {
        if (const char *start = textAround(p, begin, end))
            return start;
    }
    return end;
}

bool LogScanner::mayHoldEvent(QByteArrayView bytes) const
{
    const char *begin = bytes.data();
    const char *end = begin + bytes.size();
    return passAll || nextText(begin, begin, end) != end;
}

void LogScanner::scanRegion(const char *begin, const char *end, const LineSink &sink) const
{
    if (passAll) {
        for (const char *p = begin; p < end;) {
            while (p < end && isBreak(*p))
                ++p;
            const char *lineEnd = findBreak(p, end);
            if (lineEnd > p)
                sink(QByteArrayView(p, lineEnd - p));
            p = lineEnd;
        }
        return;
    }
    for (const char *p = begin; p < end;) {
        const char *text = nextText(p, begin, end);
        if (text == end)
            return;
        // A leading text holds no break, so its line starts after the last
        // line handed over.
        const char *lineBegin = pieceStart(begin, text);
        const char *lineEnd = findBreak(text, end);
        sink(QByteArrayView(lineBegin, lineEnd - lineBegin));
        p = lineEnd;
    }
}

qint64 LogScanner::scan(QIODevice &device, int holdBack, const LineSink &sink,
                        const StopCheck &stopped)
{
    // buffer[0, filled) holds the bytes not yet handed over: the pieces that
    // may still be held back and an unfinished tail. consumed counts the
    // bytes before them.
    qint64 consumed = 0;
    qsizetype filled = 0;
    for (;;) {
        // Between two reads: a log of gigabytes must not hold up whoever
        // waits for this scan to end.
        if (stopped && stopped())
            return consumed;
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
    const qint64 result = consumed + (first - begin);
    // A very long line grew the buffer; give the memory back between passes.
    if (buffer.size() > 2 * blockSize) {
        buffer.clear();
        buffer.squeeze();
    }
    return result;
}

} // namespace Lumo
