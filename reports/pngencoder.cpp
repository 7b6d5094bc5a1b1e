#include "pngencoder.h"

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QThread>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace Lumo {

namespace {

// Light compression, as the cost of a long night's export allows: a report
// is mostly rows alike, which the filter turns into zeros; zlib's default
// takes twice the time for a file a third smaller.
constexpr int level = 3;
// A band is compressed by a thread of its own; smaller ones would cost more
// to start than they save.
constexpr int bandRows = 256;
// How often a band asks whether to stop.
constexpr int rowsBetweenStops = 64;
// PNG's filter type "up": each byte less the byte above it.
constexpr char upFilter = 2;
// Readers take any split of the image data into chunks; one of a band's
// is never near PNG's limit of 2 GiB.
constexpr qsizetype chunkBytes = 1 << 24;

// Through the device's one write that every other comes to.
bool write(QIODevice *device, const QByteArray &bytes)
{
    return device->write(bytes.constData(), bytes.size()) == bytes.size();
}

void putBigEndian(QByteArray &bytes, quint32 value)
{
    const char four[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    bytes.append(four, 4);
}

// A PNG chunk: length, type, data and the CRC of type and data.
QByteArray chunk(const char *type, const QByteArray &data)
{
    QByteArray bytes;
    bytes.reserve(data.size() + 12);
    putBigEndian(bytes, quint32(data.size()));
    bytes.append(type, 4);
    bytes.append(data);
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
    crc = crc32_z(crc, reinterpret_cast<const Bytef *>(data.constData()), size_t(data.size()));
    putBigEndian(bytes, quint32(crc));
    return bytes;
}

bool isOpaque(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return true;
    const QImage argb = image.format() == QImage::Format_ARGB32_Premultiplied
                    || image.format() == QImage::Format_ARGB32
            ? image
            : image.convertToFormat(QImage::Format_ARGB32);
    const int width = argb.width();
    const int height = argb.height();
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        QRgb all = 0xFF000000u;
        for (int x = 0; x < width; ++x)
            all &= line[x];
        if (qAlpha(all) != 0xFF)
            return false;
    }
    return true;
}

// The rows first to last of the image, filtered and compressed as one
// piece of the image's zlib stream: raw deflate, ended on a byte boundary
// unless it is the last piece, with the Adler-32 of what it holds.
struct Band
{
    int first = 0;
    int last = 0;
    QByteArray deflated;
    uLong adler = adler32(0, nullptr, 0);
    z_off_t length = 0;
    bool done = false;
};

// The filtered row y: the filter type, then R, G, B (and A) each less the
// same of the row above (none above the first).
void filterRow(const QImage &rows, bool rgb, int y, uchar *out)
{
    *out++ = upFilter;
    const int width = rows.width();
    if (rgb) {
        const auto *pixels = reinterpret_cast<const QRgb *>(rows.constScanLine(y));
        const auto *above =
                y > 0 ? reinterpret_cast<const QRgb *>(rows.constScanLine(y - 1)) : nullptr;
        for (int x = 0; x < width; ++x) {
            const QRgb p = pixels[x];
            const QRgb q = above ? above[x] : 0;
            out[0] = uchar(qRed(p) - qRed(q));
            out[1] = uchar(qGreen(p) - qGreen(q));
            out[2] = uchar(qBlue(p) - qBlue(q));
            out += 3;
        }
        return;
    }
    const uchar *bytes = rows.constScanLine(y);
    const uchar *above = y > 0 ? rows.constScanLine(y - 1) : nullptr;
    for (int i = 0; i < 4 * width; ++i)
        out[i] = uchar(bytes[i] - (above ? above[i] : 0));
}

void deflateBand(const QImage &rows, bool rgb, bool lastBand, const std::function<bool()> &stopped,
                 const std::atomic<bool> &failed, Band &band)
{
    z_stream stream {};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    std::vector<uchar> line(1 + size_t(rows.width()) * (rgb ? 3 : 4));
    std::vector<uchar> out(1 << 16);
    bool ok = true;
    for (int y = band.first; ok && y < band.last; ++y) {
        if ((y - band.first) % rowsBetweenStops == 0 && (failed || (stopped && stopped()))) {
            ok = false;
            break;
        }
        filterRow(rows, rgb, y, line.data());
        band.adler = adler32_z(band.adler, line.data(), line.size());
        band.length += z_off_t(line.size());
        stream.next_in = line.data();
        stream.avail_in = uInt(line.size());
        const int flush = y + 1 < band.last ? Z_NO_FLUSH : lastBand ? Z_FINISH : Z_SYNC_FLUSH;
        do {
            stream.next_out = out.data();
            stream.avail_out = uInt(out.size());
            const int result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            band.deflated.append(reinterpret_cast<const char *>(out.data()),
                                 qsizetype(out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    band.done = ok;
}

} // namespace

PngEncoder::Result PngEncoder::encode(const QImage &image, QIODevice *device,
                                      const std::function<bool()> &stopped)
{
    if (image.isNull())
        return Failed;
    if (image.width() > largestSide || image.height() > largestSide)
        return TooLarge;
    const bool rgb = isOpaque(image);
    QImage rows;
    if (!rgb)
        rows = image.convertToFormat(QImage::Format_RGBA8888);
    else if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
             || image.format() == QImage::Format_ARGB32_Premultiplied)
        // Opaque premultiplied pixels are the plain ones.
        rows = image;
    else
        rows = image.convertToFormat(QImage::Format_RGB32);
    if (rows.isNull())
        return Failed;

    // The header goes first, so that a stop asked meanwhile ends the work
    // before any compression.
    QByteArray header("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    putBigEndian(ihdr, quint32(rows.width()));
    putBigEndian(ihdr, quint32(rows.height()));
    // 8 bits a sample, RGB or RGBA, deflate, filters of PNG's set, no
    // interlace.
    ihdr.append(char(8)).append(char(rgb ? 2 : 6)).append(char(0)).append(char(0)).append(char(0));
    header += chunk("IHDR", ihdr);
    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
        QByteArray phys;
        putBigEndian(phys, quint32(image.dotsPerMeterX()));
        putBigEndian(phys, quint32(image.dotsPerMeterY()));
        phys.append(char(1)); // per metre
        header += chunk("pHYs", phys);
    }
    if (!write(device, header))
        return Stopped;

    // Bands side by side, each a piece of the one zlib stream: a piece but
    // the last ends on a byte boundary (a sync flush), so that the pieces
    // follow each other as they are, and the checksums combine.
    const int height = rows.height();
    const int bandCount =
            std::clamp(height / bandRows, 1, std::max(1, QThread::idealThreadCount()));
    std::vector<Band> bands(static_cast<size_t>(bandCount));
    for (int i = 0; i < bandCount; ++i) {
        bands[size_t(i)].first = int(qint64(height) * i / bandCount);
        bands[size_t(i)].last = int(qint64(height) * (i + 1) / bandCount);
    }
    std::atomic<bool> failed = false;
    const auto work = [&](int i) {
        deflateBand(rows, rgb, i == bandCount - 1, stopped, failed, bands[size_t(i)]);
        if (!bands[size_t(i)].done)
            failed = true;
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < bandCount; ++i)
        helpers.emplace_back(work, i);
    work(0);
    for (std::thread &helper : helpers)
        helper.join();
    if (failed)
        return stopped && stopped() ? Stopped : Failed;

    // The zlib header of a stream of 32 KiB windows at a light level, then
    // the pieces, then the Adler-32 of all that they hold.
    uLong adler = adler32(0, nullptr, 0);
    for (size_t i = 0; i < bands.size(); ++i) {
        QByteArray data = i == 0 ? QByteArray("\x78\x5e", 2) : QByteArray();
        data += bands[i].deflated;
        adler = adler32_combine(adler, bands[i].adler, bands[i].length);
        if (i + 1 == bands.size())
            putBigEndian(data, quint32(adler));
        for (qsizetype at = 0; at < data.size(); at += chunkBytes) {
            if (!write(device, chunk("IDAT", data.mid(at, chunkBytes))))
                return Stopped;
        }
    }
    return write(device, chunk("IEND", QByteArray())) ? Written : Stopped;
}

} // namespace Lumo
