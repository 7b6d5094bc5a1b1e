#pragma once

#include "nightinfo.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace Lumo {

// One image job of the analysis window: a report of one night, drawn from the
// job's own copies so that it may run in a worker thread while the nights list
// stays in the GUI thread. The two reports differ only in generateImage.
//
// A job stops when the thread it works in is asked to (its interruption):
// between two steps of the drawing and at the next block of the encoding. A
// stopped job hands on a null image, and an export then writes nothing.
//
// Both kinds of job encode their PNG here, in the job's thread: an export
// for its file, a copy for what the clipboard serves, so that a paste costs
// the window no encoding.
class ReportImageJob : public QObject
{
    Q_OBJECT

public:
    ~ReportImageJob() override;

signals:
    // ok: the file is written. Otherwise failure tells the player why, in
    // words for the analysis window to show; it is empty for a job that was
    // stopped, which the program's end asked for.
    void exportFinished(bool ok, QString failure);
    // The image and its PNG; the PNG is empty where the image is null or
    // could not be encoded.
    void generateFinished(QImage image, QByteArray png);

public slots:
    // The caller owns the image; it is null when it cannot be allocated or
    // when the job was stopped before the image was whole.
    virtual QImage *generateImage() = 0;
    // Writes the image to the job's file, whole; false when it could not,
    // and then the file is as it was before (or still absent). A ".png" file
    // is encoded by PngEncoder, any other suffix by Qt's writer for it.
    void exportImage();
    // Hands the image and its PNG over for the clipboard.
    void generateAndEmit();

protected:
    // Whether the thread at work on this job has been asked to stop; the
    // drawing asks between its steps.
    static bool isStopRequested();
    // The same question about this thread, for the threads that help it.
    static std::function<bool()> stopRequest();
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
    // The file's bytes in the format its suffix names; empty when the
    // image could not be encoded, and then failure says why (empty for a
    // stop).
    QByteArray encode(const QImage &image, QString *failure) const;
};

} // namespace Lumo
