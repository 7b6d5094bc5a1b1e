#pragma once

#include "nightinfo.h"

#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

namespace Lumo {

// One image job of the analysis window: a report of one night, drawn from the
// job's own copies so that it may run in a worker thread while the nights list
// stays in the GUI thread. The two reports differ only in generateImage.
class ReportImageJob : public QObject
{
    Q_OBJECT

public:
    ~ReportImageJob() override;

signals:
    void exportFinished(bool ok);
    void generateFinished(QImage image);

public slots:
    // The caller owns the image; it is null when it cannot be allocated.
    virtual QImage *generateImage() = 0;
    // Writes the image to the job's file, whole; false when it could not,
    // and then the file is as it was before (or still absent).
    void exportImage();
    // Hands the image over for the clipboard.
    void generateAndEmit();

protected:
    ReportImageJob(const QString &filePath, const NightInfo &night, const QString &host,
                   const QSet<QString> &squad, QObject *parent);

    QString filePath;
    NightInfo night;
    QString host;
    QSet<QString> squad;

private:
    bool writeImage(const QImage &image) const;
};

} // namespace Lumo
