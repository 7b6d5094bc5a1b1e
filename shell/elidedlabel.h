#pragma once

#include <QLabel>
#include <QSize>
#include <QString>

class QEvent;
class QResizeEvent;

namespace Lumo {

// A text on one line, in whatever room the layout gives the label: a text
// too long for it is cut in the middle, since both ends tell one such text
// from another (a path's home or prefix folder and its game folder and file,
// a lobby code's version mark and its last digits), and the whole text is
// the tool tip. The size hints leave the text out, so a long text never
// widens the window; give the label a stretch or an expanding policy so that
// it takes the room its row has to spare.
class ElidedLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // What the label stands for; text() is what of it is shown.
    void setWholeText(const QString &text);
    QString wholeText() const { return whole; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void recut();

    QString whole;
};

} // namespace Lumo
