#pragma once

#include <QByteArray>
#include <QImage>
#include <QMimeData>
#include <QStringList>

namespace Lumo {

// What a copied report puts on the clipboard: the image itself, and its
// PNG as image/png, encoded beforehand in the image job's thread.
//
// Other programs are offered the PNG alone. Offered the image, X11's
// clipboard would offer every format Qt can write an image in, and encode
// the one a paste (or a clipboard manager, all of them at the program's
// end) asks for in the GUI thread: seconds for a long night's timeline,
// while the window stands still. Another Qt program asks for the PNG as
// well, and reads the image from it. In this program the image is there as
// it was drawn.
class ImageMimeData final : public QMimeData
{
    Q_OBJECT

public:
    // Without a PNG (an image too large for one) it is a plain image.
    explicit ImageMimeData(const QImage &image, const QByteArray &png);

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    bool offersPngAlone() const;
};

} // namespace Lumo
