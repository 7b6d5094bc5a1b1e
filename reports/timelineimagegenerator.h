#pragma once

#include "nightinfo.h"

#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

namespace Lumo {

// Renders one night's timeline: the squad and average header, one column of
// 680 pixels per counted run with a row per logged event (icon, time since
// the run's start, label), and the footer. Like the summary generator it
// serves one job and works on its own copies in a worker thread.
class TimelineImageGenerator final : public QObject
{
    Q_OBJECT

public:
    explicit TimelineImageGenerator(const QString &filePath, const NightInfo &night,
                                    const QString &host, const QSet<QString> &squad,
                                    QObject *parent = nullptr);
    ~TimelineImageGenerator() override;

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
