#include "reportimagejob.h"

#include "exportfailure.h"
#include "huntstats.h"
#include "interruptiblebuffer.h"
#include "pngencoder.h"
#include "reportimage.h"
#include "wholefile.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QThread>

#include <algorithm>
#include <memory>

namespace Lumo {

ReportImageJob::ReportImageJob(const QString &filePath, const NightInfo &night, const QString &host,
                               const QSet<QString> &squad, QObject *parent)
    : QObject(parent)
    , filePath(filePath)
    , night(night)
    , host(host)
    , squad(squad)
{
    ReportImage::useFontSubstitutes();
}

ReportImageJob::~ReportImageJob() = default;

void ReportImageJob::exportImage()
{
    const std::unique_ptr<QImage> image(generateImage());
    // A null image is never written: a night without counted runs, one too
    // large to draw, or a job stopped while it drew.
    if (image->isNull()) {
        if (isStopRequested())
            emit exportFinished(false, QString());
        else if (countedRuns(night.runs()) == 0)
            emit exportFinished(false, ExportFailure::nothingToDraw());
        else
            emit exportFinished(false, ExportFailure::tooLargeToDraw());
        return;
    }
    QString failure;
    const QByteArray bytes = encode(*image, &failure);
    if (bytes.isEmpty()) {
        emit exportFinished(false, failure);
        return;
    }
    // Encoded in memory first: written onto the file, the last buffered
    // block would fail only when the file is closed, where no result sees
    // it.
    WholeFileError why;
    if (!writeWholeFile(filePath, bytes, &why)) {
        emit exportFinished(false, ExportFailure::notWritten(filePath, why));
        return;
    }
    emit exportFinished(true, QString());
}

QByteArray ReportImageJob::encode(const QImage &image, QString *failure) const
{
    // A stop cuts the encoding short at its next write, and then there is
    // nothing to write.
    QByteArray bytes;
    InterruptibleBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QByteArray format = QFileInfo(filePath).suffix().toLower().toLatin1();
    if (format == "png") {
        switch (PngEncoder::encode(image, &buffer, stopRequest())) {
        case PngEncoder::Written:
            return bytes;
        case PngEncoder::TooLarge:
            *failure = ExportFailure::tooLargeForPng(image.size());
            return {};
        case PngEncoder::Stopped:
        case PngEncoder::Failed:
            break;
        }
        if (!isStopRequested())
            *failure = ExportFailure::notEncoded(filePath, QString());
        return {};
    }
    // Any other suffix, as QImage::save(path) would pick its writer.
    QImageWriter writer(&buffer, format);
    if (!writer.canWrite()) {
        if (!isStopRequested())
            *failure = ExportFailure::unknownFormat(filePath);
        return {};
    }
    if (!writer.write(image)) {
        if (!isStopRequested())
            *failure = ExportFailure::notEncoded(filePath, writer.errorString());
        return {};
    }
    return bytes;
}

bool ReportImageJob::isStopRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

std::function<bool()> ReportImageJob::stopRequest()
{
    return [thread = QThread::currentThread()] { return thread->isInterruptionRequested(); };
}

std::unique_ptr<QImage> ReportImageJob::blankImage(int width, int height)
{
    auto image = std::make_unique<QImage>(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image->isNull())
        return image;
    // The image of a long night is gigabytes, whose memory the system
    // provides only as it is first written: filled whole, in one call, it
    // takes seconds that no stop could cut short. Each band is filled by Qt
    // as an image of its own over the same memory.
    constexpr qsizetype bandBytes = 4 << 20;
    const int bandLines = int(std::max<qsizetype>(1, bandBytes / image->bytesPerLine()));
    for (int top = 0; top < height; top += bandLines) {
        if (isStopRequested())
            return std::make_unique<QImage>();
        QImage band(image->scanLine(top), width, std::min(bandLines, height - top),
                    image->bytesPerLine(), image->format());
        band.fill(Qt::white);
    }
    return image;
}

void ReportImageJob::generateAndEmit()
{
    const std::unique_ptr<QImage> image(generateImage());
    QByteArray png;
    if (!image->isNull()) {
        InterruptibleBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (PngEncoder::encode(*image, &buffer, stopRequest()) != PngEncoder::Written) {
            // A stopped copy hands on nothing, as a stop while it drew; an
            // image that PNG cannot hold goes on the clipboard alone.
            if (isStopRequested()) {
                emit generateFinished(QImage(), QByteArray());
                return;
            }
            png.clear();
        }
    }
    emit generateFinished(*image, png);
}

} // namespace Lumo
