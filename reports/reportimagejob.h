#pragma once

#include "nightinfo.h"

#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

namespace Lumo {

// One image job of the analysis window: a report of one night, drawn from the
// job's own copies so that it may run in a worker thread while the nights list
// stays in the GUI thread. The two reports differ only in generateImage.
//
// A job stops when the thread it works in is asked to (its interruption):
// between two steps of the drawing and at the next block of the encoding. A
// stopped job hands on a null image, and an export then writes nothing.
class ReportImageJob : public QObject
{
    Q_OBJECT

public:
    ~ReportImageJob() override;

signals:
    void exportFinished(bool ok);
    void generateFinished(QImage image);

public slots:
    // The caller owns the image; it is null when it cannot be allocated or
    // when the job was stopped before the image was whole.
    virtual QImage *generateImage() = 0;
    // Writes the image to the job's file, whole; false when it could not,
    // and then the file is as it was before (or still absent).
    void exportImage();
    // Hands the image over for the clipboard.
    void generateAndEmit();

protected:
    // Whether the thread at work on this job has been asked to stop; the
    // drawing asks between its steps.
    static bool isStopRequested();
    // A new image of width by height, white, filled as memory a band of
    // lines at a time: the painter's antialiased fill of a long night's image
    // takes many seconds more, and one fill could not be stopped. Null when
    // it cannot be allocated, or when the job was asked to stop meanwhile.
    static std::unique_ptr<QImage> blankImage(int width, int height);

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
