#include "analysiswindow.h"

#include "analysisviewmodel.h"
#include "exportpaths.h"
#include "huntimagegenerator.h"
#include "imagemimedata.h"
#include "timelineimagegenerator.h"
#include "ui_analysiswindow.h"

#include <QClipboard>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QSettings>
#include <QThread>
#include <QUrl>

namespace Lumo {

AnalysisWindow::AnalysisWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::AnalysisWindow)
{
    ui->setupUi(this);
    ui->lblLogError->hide();
    unhighlightNight();
}

AnalysisWindow::~AnalysisWindow()
{
    // All are asked first, so that they wind down side by side.
    stopImageJobs();
    for (const QPointer<QThread> &thread : std::as_const(jobThreads)) {
        if (!thread)
            continue;
        // The job's own quit comes through this thread's event loop, which
        // delivers nothing any more: the thread ends once its job is done.
        thread->quit();
        if (thread->wait(QDeadlineTimer(jobShutdownMs)))
            delete thread.data();
        else
            qWarning().noquote() << QStringLiteral("An image job did not end within %1 ms; "
                                                   "leaving it behind")
                                            .arg(jobShutdownMs);
    }
    delete ui;
}

void AnalysisWindow::stopImageJobs()
{
    for (const QPointer<QThread> &thread : std::as_const(jobThreads)) {
        if (thread)
            thread->requestInterruption();
    }
}

void AnalysisWindow::setNights(const QList<NightInfo> *nights)
{
    loadNights(nights);
    // Lent without ownership now; a list that was kept alive before is
    // released unless it is the one just lent.
    if (keptNights.data() != nights)
        keptNights.reset();
}

void AnalysisWindow::setNights(const QSharedPointer<const QList<NightInfo>> &nights)
{
    keptNights = nights;
    loadNights(nights.data());
}

void AnalysisWindow::setLogError(const QString &error)
{
    ui->lblLogError->setText(error.isEmpty() ? QString()
                                             : tr("The log could not be read: %1").arg(error));
    ui->lblLogError->setVisible(!error.isEmpty());
}

void AnalysisWindow::loadNights(const QList<NightInfo> *list)
{
    nights = list;
    // The model is a snapshot of the list; the one it replaces goes at once.
    AnalysisViewModel *previous = model;
    QItemSelectionModel *previousSelection = ui->treAnalysisView->selectionModel();
    model = new AnalysisViewModel(list, this);
    ui->treAnalysisView->setModel(model);
    delete previousSelection;
    delete previous;
    for (int i = 0; i < model->rowCount(QModelIndex()); ++i) {
        ui->treAnalysisView->expand(model->index(i, 0));
        ui->treAnalysisView->header()->setSectionResizeMode(QHeaderView::Stretch);
    }
    if (nights && nights->size() == 1)
        highlightNight(0);
    else
        unhighlightNight();
}

void AnalysisWindow::on_btnClose_clicked()
{
    close();
}

void AnalysisWindow::on_treAnalysisView_clicked(QModelIndex index)
{
    while (index.parent().isValid())
        index = index.parent();
    if (index.isValid())
        highlightNight(index.row());
    else
        unhighlightNight();
}

void AnalysisWindow::highlightNight(int night)
{
    if (night == -1) {
        unhighlightNight();
        return;
    }
    selectedNight = night;
    // A running job keeps the buttons locked; its result unlocks them.
    if (busy != 1)
        setImageButtonsEnabled(true);
    ui->btnExport->setToolTip(QString());
    ui->btnCopyImg->setToolTip(QString());
    ui->btnExportTimeline->setToolTip(QString());
    ui->btnCopyTimeline->setToolTip(QString());
}

void AnalysisWindow::unhighlightNight()
{
    selectedNight = -1;
    setImageButtonsEnabled(false);
    ui->btnExport->setToolTip(tr("Select a night analysis to export."));
    ui->btnCopyImg->setToolTip(tr("Select a night analysis to copy."));
    ui->btnExportTimeline->setToolTip(tr("Select a night analysis to generate timeline."));
    ui->btnCopyTimeline->setToolTip(tr("Select a night analysis to generate timeline."));
}

void AnalysisWindow::setImageButtonsEnabled(bool enabled)
{
    ui->btnExport->setEnabled(enabled);
    ui->btnCopyImg->setEnabled(enabled);
    ui->btnExportTimeline->setEnabled(enabled);
    ui->btnCopyTimeline->setEnabled(enabled);
}

bool AnalysisWindow::hasSelectedNight()
{
    if (selectedNight == -1 || !nights || selectedNight >= nights->size()) {
        unhighlightNight();
        return false;
    }
    return true;
}

void AnalysisWindow::on_btnExport_clicked()
{
    exportImage<HuntImageGenerator>(QStringLiteral("Hunt_"));
}

void AnalysisWindow::on_btnExportTimeline_clicked()
{
    exportImage<TimelineImageGenerator>(QStringLiteral("Timeline_"));
}

void AnalysisWindow::on_btnCopyImg_clicked()
{
    copyImage<HuntImageGenerator>();
}

void AnalysisWindow::on_btnCopyTimeline_clicked()
{
    copyImage<TimelineImageGenerator>();
}

template<class Generator>
void AnalysisWindow::exportImage(const QString &prefix)
{
    if (!hasSelectedNight())
        return;
    QSettings settings;
    const QString proposal = ExportPaths::defaultFileName(ExportPaths::savedFolder(settings),
                                                          prefix, QDateTime::currentDateTime());
    const QString caption = tr("Export Hunt Summary");
    const QString answer = QFileDialog::getSaveFileName(this, caption, proposal, ".png (PNG)");
    if (answer.isEmpty())
        return;
    const QString fileName = ExportPaths::withPngSuffix(answer);
    // The folder was chosen even where the file then is not replaced: the
    // next proposal starts there, for another name.
    ExportPaths::rememberFolder(settings, fileName);
    if (ExportPaths::needsReplaceQuestion(answer) && !confirmReplace(caption, fileName))
        return;

    lastExportPath = fileName;
    setImageButtonsEnabled(false);
    busy = 1;
    const NightInfo &night = nights->at(selectedNight);
    startJob(new Generator(fileName, night, night.host(), night.squad()), true);
}

// Asked as the save dialog asks about an existing name it was given.
bool AnalysisWindow::confirmReplace(const QString &caption, const QString &fileName)
{
    return QMessageBox::warning(this, caption,
                                tr("%1 already exists.\nDo you want to replace it?")
                                        .arg(QFileInfo(fileName).fileName()),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
}

template<class Generator>
void AnalysisWindow::copyImage()
{
    if (!hasSelectedNight())
        return;
    setImageButtonsEnabled(false);
    busy = 1;
    const NightInfo &night = nights->at(selectedNight);
    startJob(new Generator(QString(), night, night.host(), night.squad()), false);
}

// The generator works in a thread of its own; its result reaches the window
// queued, asks the thread to quit, and the thread's end deletes both.
template<class Generator>
void AnalysisWindow::startJob(Generator *generator, bool toFile)
{
    auto *thread = new QThread;
    jobThreads.removeAll(nullptr);
    jobThreads.append(thread);
    generator->moveToThread(thread);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, generator, &QObject::deleteLater);
    if (toFile) {
        connect(thread, &QThread::started, generator, &Generator::exportImage);
        connect(generator, &Generator::exportFinished, this, &AnalysisWindow::exportFinished);
        connect(generator, &Generator::exportFinished, thread, &QThread::quit);
    } else {
        connect(thread, &QThread::started, generator, &Generator::generateAndEmit);
        connect(generator, &Generator::generateFinished, this, &AnalysisWindow::generateFinished);
        connect(generator, &Generator::generateFinished, thread, &QThread::quit);
    }
    thread->start();
}

void AnalysisWindow::exportFinished(bool ok, QString failure)
{
    busy = 0;
    highlightNight(selectedNight);
    if (ok)
        QDesktopServices::openUrl(QUrl::fromLocalFile(lastExportPath));
    else if (!failure.isEmpty())
        tellExportFailed(failure);
}

// Shown without a loop of its own: the result arrives in the middle of
// whatever the window does, the program's end included.
void AnalysisWindow::tellExportFailed(const QString &failure)
{
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Export Hunt Summary"), failure,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void AnalysisWindow::generateFinished(QImage image, QByteArray png)
{
    busy = 0;
    highlightNight(selectedNight);
    // The clipboard takes it over.
    QGuiApplication::clipboard()->setMimeData(new ImageMimeData(image, png), QClipboard::Clipboard);
}

} // namespace Lumo
