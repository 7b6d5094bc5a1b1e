#include "reportimagejob.h"

#include "reportimage.h"
#include "wholefile.h"

#include <QBuffer>
#include <QByteArray>
#include <QFileInfo>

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
    // A null image is never written: a night without counted runs exports false.
    emit exportFinished(!image->isNull() && writeImage(*image));
}

bool ReportImageJob::writeImage(const QImage &image) const
{
    // Encoded in memory first: written onto the file, the last buffered
    // block would fail only when the file is closed, where no result sees
    // it. The format follows the suffix, as QImage::save(path) picks it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QByteArray format = QFileInfo(filePath).suffix().toLower().toLatin1();
    if (!image.save(&buffer, format.constData()))
        return false;
    return writeWholeFile(filePath, bytes);
}

void ReportImageJob::generateAndEmit()
{
    const std::unique_ptr<QImage> image(generateImage());
    emit generateFinished(*image);
}

} // namespace Lumo
