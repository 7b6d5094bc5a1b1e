#include "reportimagejob.h"

#include "reportimage.h"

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
    emit exportFinished(!image->isNull() && image->save(filePath));
}

void ReportImageJob::generateAndEmit()
{
    const std::unique_ptr<QImage> image(generateImage());
    emit generateFinished(*image);
}

} // namespace Lumo
