#pragma once

#include <QLabel>
#include <QSize>
#include <QString>

class QEvent;
class QResizeEvent;

namespace Lumo {

// A file path on one line, in whatever room the layout gives the label: a
// path too long for it is cut in the middle, since its start (the home or
// the prefix folder) and its end (the game's folder and the file) are what
// tell one log from another, and the whole path is the tool tip. The size
// hints leave the path out, so a long path never widens the window; give the
// label a stretch so that it takes the room its row has to spare.
class ElidedPathLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedPathLabel(QWidget *parent = nullptr);

    void setPath(const QString &path);
    QString path() const { return wholePath; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void recut();

    QString wholePath;
};

} // namespace Lumo
