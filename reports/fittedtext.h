#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class QPaintDevice;

namespace Lumo {

// A text of a report image fitted into the room it has, so that it reaches
// into no other text, rule or the image's edge, and stays readable. A text
// that fits is drawn as it stands, so that a line where nothing collides
// looks as it always did. Otherwise a narrower form of it is tried (such as
// tighter gaps), then a smaller size of the font for this text alone, down
// to minimumScale of its size, and where even that is too wide, the text is
// cut at its end with "…".
class FittedText final
{
public:
    static constexpr qreal minimumScale = 0.6;

    // forms: the text as it stands, then narrower forms of the same text;
    // room: the width it may take on device, in pixels.
    explicit FittedText(const QStringList &forms, const QFont &font, qreal room,
                        const QPaintDevice *device);
    explicit FittedText(const QString &text, const QFont &font, qreal room,
                        const QPaintDevice *device);

    // Whether the text is drawn as it stands, in the font it was given.
    bool asItStands = true;
    QString text;
    QFont font;
    // The text's advance in its font, as drawn.
    qreal width = 0;
};

} // namespace Lumo
