#include "reportimagejob.h"

#include "interruptiblebuffer.h"
#include "reportimage.h"
#include "wholefile.h"

#include <QByteArray>
#include <QFileInfo>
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
    // A null image is never written: a night without counted runs, or a job
    // stopped while it drew, exports false.
    emit exportFinished(!image->isNull() && writeImage(*image));
}

bool ReportImageJob::writeImage(const QImage &image) const
{
    // Encoded in memory first: written onto the file, the last buffered
    // block would fail only when the file is closed, where no result sees
    // it. The format follows the suffix, as QImage::save(path) picks it. A
    // stop cuts the encoding short, and then there is nothing to write.
    QByteArray bytes;
    InterruptibleBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QByteArray format = QFileInfo(filePath).suffix().toLower().toLatin1();
    if (!image.save(&buffer, format.constData()))
        return false;
    return writeWholeFile(filePath, bytes);
}

bool ReportImageJob::isStopRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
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
    emit generateFinished(*image);
}

} // namespace Lumo
