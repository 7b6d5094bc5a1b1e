#pragma once

#include "nightinfo.h"

#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

namespace Lumo {

// Renders one night's hunt summary, 1200 pixels wide: the squad and average
// header, one block of three rows per counted run, and the footer. One
// generator serves one job; it works on its own copies, so it may run in a
// worker thread while the nights list stays in the GUI thread.
class HuntImageGenerator final : public QObject
{
    Q_OBJECT

public:
    explicit HuntImageGenerator(const QString &filePath, const NightInfo &night,
                                const QString &host, const QSet<QString> &squad,
                                QObject *parent = nullptr);
    ~HuntImageGenerator() override;

signals:
    void exportFinished(bool ok);
    void generateFinished(QImage image);

public slots:
    // The caller owns the image; it is null when it cannot be allocated.
    QImage *generateImage();
    void exportImage();
    void generateAndEmit();

private:
    QString filePath;
    NightInfo night;
    QString host;
    QSet<QString> squad;
};

} // namespace Lumo
