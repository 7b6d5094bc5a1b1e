#pragma once

#include "nightinfo.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QModelIndex>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

class QThread;

namespace Ui {
class AnalysisWindow;
}

namespace Lumo {

class AnalysisViewModel;

// Shows the nights of an offline analysis as a tree and turns the selected
// night into a summary or timeline image, saved as a PNG or put on the
// clipboard. Every image is rendered by a generator in a worker thread of
// its own; the window only prepares the job and takes its result.
class AnalysisWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit AnalysisWindow(QWidget *parent = nullptr);
    // Stops the image jobs still at work and waits for each for at most
    // jobShutdownMs: no job draws while the program's objects go, and an
    // export cut short leaves its file as it was.
    ~AnalysisWindow() override;

    static constexpr int jobShutdownMs = 30000;

    // Asks every image job at work to stop at its next step, for the end of
    // the program: a stopped job hands on no image, and an export writes no
    // file. Closing this window alone lets its jobs finish.
    void stopImageJobs();

    // The list is lent: it has to stay valid until the next setNights or
    // the end of the window.
    void setNights(const QList<NightInfo> *nights);
    // The same, keeping the list alive for as long as the window uses it.
    void setNights(const QSharedPointer<const QList<NightInfo>> &nights);
    // Why the analysed log could not be read, as its parser said; shown
    // above the tree, so that a log that could not be opened does not look
    // like one without hunts. Empty for a log that was read.
    void setLogError(const QString &error);

private slots:
    void on_btnClose_clicked();
    void on_treAnalysisView_clicked(QModelIndex index);
    void highlightNight(int night);
    void unhighlightNight();
    void on_btnExport_clicked();
    void exportFinished(bool ok, QString failure);
    void generateFinished(QImage image, QByteArray png);
    void on_btnExportTimeline_clicked();
    void on_btnCopyTimeline_clicked();
    void on_btnCopyImg_clicked();

private:
    void loadNights(const QList<NightInfo> *list);
    bool hasSelectedNight();
    void setImageButtonsEnabled(bool enabled);
    bool confirmReplace(const QString &caption, const QString &fileName);
    void tellExportFailed(const QString &failure);
    template<class Generator>
    void exportImage(const QString &prefix);
    template<class Generator>
    void copyImage();
    template<class Generator>
    void startJob(Generator *generator, bool toFile);

    Ui::AnalysisWindow *ui = nullptr;
    AnalysisViewModel *model = nullptr;
    const QList<NightInfo> *nights = nullptr;
    qint32 selectedNight = -1;
    qint32 busy = 0;
    QString lastExportPath;
    QSharedPointer<const QList<NightInfo>> keptNights;
    QList<QPointer<QThread>> jobThreads;
};

} // namespace Lumo
