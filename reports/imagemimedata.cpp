#include "imagemimedata.h"

namespace Lumo {

namespace {

const QString pngType = QStringLiteral("image/png");
// The format QMimeData keeps an image under.
const QString imageType = QStringLiteral("application/x-qt-image");

} // namespace

ImageMimeData::ImageMimeData(const QImage &image, const QByteArray &png)
{
    setImageData(image);
    if (!png.isEmpty())
        setData(pngType, png);
}

bool ImageMimeData::offersPngAlone() const
{
    return QMimeData::formats().contains(pngType);
}

QStringList ImageMimeData::formats() const
{
    if (offersPngAlone())
        return {pngType};
    return QMimeData::formats();
}

// What it holds, offered or not: QMimeData's own answer goes by formats().
bool ImageMimeData::hasFormat(const QString &mimeType) const
{
    return QMimeData::formats().contains(mimeType);
}

QVariant ImageMimeData::retrieveData(const QString &mimeType, QMetaType type) const
{
    // Asked for the image as bytes, as a clipboard serving it would ask,
    // it gives the PNG instead of having Qt encode one.
    if (mimeType == imageType && type.id() == QMetaType::QByteArray && offersPngAlone())
        return QMimeData::retrieveData(pngType, type);
    return QMimeData::retrieveData(mimeType, type);
}

} // namespace Lumo
