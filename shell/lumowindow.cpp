#include "lumowindow.h"
#include "ui_lumowindow.h"

#include "analysiswindow.h"
#include "configuration.h"
#include "eeparser.h"
#include "huntinfogenerator.h"
#include "livefeedbackoverlay.h"
#include "logpath.h"
#include "settingsdialog.h"
#include "updater.h"

#include <QAction>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QThread>
#include <QUrl>
#include <QWindowStateChangeEvent>

namespace Lumo {

LUMOWindow::LUMOWindow(const QString &pendingLobbyCode, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::LUMOWindow)
    , pendingLobbyCode(pendingLobbyCode)
{
    // The dialog's constructor is the updater's first user, which makes it in
    // the GUI thread before any other thread can ask for it.
    settingsDialog = new SettingsDialog(this);
    analysisWindow = new AnalysisWindow(this);

    ui->setupUi(this);
    setFixedSize(size());

    QSettings settings;
    const QVariant stored = settings.value("eelogpath");
    logFile.setFileName(stored.isNull() ? LogPath::defaultPath()
                                        : LogPath::normalized(stored.toString()));
    const QString shownPath = QFileInfo(logFile).filePath();
    ui->lblLogFilePath->setText(shownPath);
    settingsDialog->setLogFilePath(shownPath);
    settings.setValue("eelogpath", shownPath);
    // A folder is no log either; the parsers would only fail on it later.
    if (!QFileInfo(logFile).isFile())
        ui->statusBar->showMessage(tr("Log file not found!"), 3000);

    createTrayIcon();
    connect(this, &LUMOWindow::exitFeebackOverlay, this, &LUMOWindow::stopFeedback);
    setAcceptDrops(true);

    Updater *updater = Updater::instance();
    connect(this, &LUMOWindow::checkForUpdate, updater, &Updater::checkForUpdate);
    connect(settingsDialog, &SettingsDialog::checkForUpdate, updater, &Updater::checkForUpdate);
    connect(updater, &Updater::updateStatusUpdate, settingsDialog,
            &SettingsDialog::onUpdateStatusUpdate);
    connect(updater, &Updater::updateAvailable, settingsDialog, &SettingsDialog::onUpdateAvailable);
    connect(updater, &Updater::errorOccurred, settingsDialog, &SettingsDialog::onUpdaterError);
    connect(updater, &Updater::onBusyUpdate, settingsDialog, &SettingsDialog::lockUpdateBtn);
    // Without an update service every check at start could only fail, and
    // the user would get an error box at every start; the dialog's button
    // still checks and reports. The signal goes out from the event loop, once
    // the window is built and its receivers can see it.
    if (settings.value("update_on_start", true).toBool()
        && !Configuration::instance().updateHost.isEmpty())
        QMetaObject::invokeMethod(this, &LUMOWindow::checkForUpdate, Qt::QueuedConnection);

    connectionStatus = "[Offline]";
}

LUMOWindow::~LUMOWindow()
{
    delete ui;
}

void LUMOWindow::createTrayIcon()
{
    trayIcon = new QSystemTrayIcon(QIcon(":/lumo.ico"), this);
    stopFeedbackAction = new QAction(tr("&Stop Feedback"), this);
    exitAction = new QAction(tr("&Exit"), this);
    connect(stopFeedbackAction, &QAction::triggered, this, &LUMOWindow::stopFeedback);
    connect(exitAction, &QAction::triggered, qApp, &QCoreApplication::quit);

    auto *menu = new QMenu(this);
    menu->addAction(stopFeedbackAction);
    menu->addSeparator();
    menu->addAction(exitAction);
    stopFeedbackAction->setVisible(false);
    trayIcon->setContextMenu(menu);

    connect(trayIcon, &QSystemTrayIcon::activated, this, &LUMOWindow::iconActivated);
}

void LUMOWindow::takeLogPath(const QString &path)
{
    ui->lblLogFilePath->setText(path);
    logFile.setFileName(path);
    logPathSet = true;
}

void LUMOWindow::setLogFilePath(QString path)
{
    takeLogPath(path);
}

void LUMOWindow::on_btnEditLogPath_clicked()
{
    const QString chosen = QFileDialog::getOpenFileName(this, tr("EE.log file"),
                                                        QFileInfo(logFile).dir().absolutePath(),
                                                        tr("Log File (*.log)"));
    if (!chosen.isEmpty())
        takeLogPath(chosen);
}

void LUMOWindow::on_btnSettings_clicked()
{
    settingsDialog->loadSettings();
    settingsDialog->exec();
}

void LUMOWindow::refreshDiscordSettings()
{
    // Filled by the Discord presence: it applies discord_features and
    // discord_activity after every Save.
}

void LUMOWindow::dragEnterEvent(QDragEnterEvent *e)
{
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void LUMOWindow::dropEvent(QDropEvent *e)
{
    const QList<QUrl> urls = e->mimeData()->urls();
    // Only the first file counts, whatever its name; a URL that is no local
    // file gives an empty path, which the parsers then report.
    if (!urls.isEmpty())
        takeLogPath(urls.first().toLocalFile());
}

void LUMOWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        // Restoring the window that a live run minimized ends that run.
        if ((change->oldState() & Qt::WindowMinimized) && feedbackRunning.load() != 0)
            stopFeedback();
    }
    QMainWindow::changeEvent(event);
}

void LUMOWindow::setUiEnabled(bool enabled)
{
    for (QWidget *button : {ui->btnEditLogPath, ui->btnLiveFeedback, ui->btnLiveFeedbackVS,
                            ui->btnCopyLobbyId, ui->btnShrineWater, ui->btnSettings})
        button->setEnabled(enabled);
}

void LUMOWindow::disableUI()
{
    setUiEnabled(false);
}

void LUMOWindow::enableUI()
{
    setUiEnabled(true);
}

void LUMOWindow::makeParserRun()
{
    parser = new EEParser(logFile.fileName(), false, nullptr);
    huntInfo = new HuntInfoGenerator(nullptr);
}

void LUMOWindow::on_btnShrineWater_clicked()
{
    disableUI();
    makeParserRun();
    auto *thread = new QThread;
    parser->moveToThread(thread);

    // The order of the parsingFinished receivers matters: the window takes
    // the nights before the hunt state machine is deleted.
    connect(parser, &EEParser::parsingStarted, this, &LUMOWindow::onParserStarted);
    connect(parser, &EEParser::parsingFinished, this, &LUMOWindow::onParserFinished);
    connect(parser, &EEParser::parsingError, this, &LUMOWindow::onParserError);
    connect(parser, &EEParser::logEvent, huntInfo, &HuntInfoGenerator::onLogEvent);
    connect(thread, &QThread::started, parser, &EEParser::startOffline);
    connect(parser, &EEParser::parsingFinished, thread, &QThread::quit);
    connect(parser, &EEParser::parsingFinished, parser, &QObject::deleteLater);
    connect(parser, &EEParser::parsingFinished, huntInfo, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);

    thread->start();
}

void LUMOWindow::onParserStarted() { }

void LUMOWindow::onParserFinished()
{
    enableUI();
    // Taken before the hunt state machine's own deleteLater runs; the shared
    // list then outlives the machine for as long as the view shows it.
    if (huntInfo)
        analysisWindow->setNights(huntInfo->sharedNights());
    analysisWindow->show();
}

void LUMOWindow::onParserError(QString err)
{
    qCritical().noquote() << QStringLiteral("Parser error: ") + err;
    enableUI();
}

void LUMOWindow::on_btnLiveFeedback_clicked()
{
    // A lobby code handed over at start is no longer joined once the user
    // hosts.
    pendingLobbyCode.clear();
    startHostFeedback(false);
}

void LUMOWindow::startHostFeedback(bool locked)
{
    overlay = new LiveFeedbackOverlay(nullptr, locked);
    stopFeedbackAction->setVisible(true);

    makeParserRun();
    auto *thread = new QThread;
    parser->moveToThread(thread);

    connect(parser, &EEParser::parsingStarted, this, &LUMOWindow::onParserStarted);
    connect(parser, &EEParser::parsingError, this, &LUMOWindow::onParserError);
    connect(parser, &EEParser::parsingError, overlay, &LiveFeedbackOverlay::onUpdateMessage);
    connect(parser, &EEParser::logEvent, huntInfo, &HuntInfoGenerator::onLogEvent);
    connect(parser, &EEParser::parsingReset, huntInfo, &HuntInfoGenerator::resetHuntInfo);
    connect(thread, &QThread::started, parser, &EEParser::startLive);
    connect(parser, &EEParser::parsingFinished, thread, &QThread::quit);
    connect(parser, &EEParser::parsingFinished, parser, &QObject::deleteLater);
    connect(parser, &EEParser::parsingFinished, huntInfo, &QObject::deleteLater);
    connect(huntInfo, &HuntInfoGenerator::onHuntStateChanged, overlay,
            &LiveFeedbackOverlay::onUpdateMessage);
    connect(huntInfo, &HuntInfoGenerator::onLimbsChanged, overlay,
            &LiveFeedbackOverlay::onUpdateLimbs);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(overlay, &LiveFeedbackOverlay::onDoubleClicked, this, &LUMOWindow::stopFeedback);
    connect(overlay, &LiveFeedbackOverlay::onLockWindow, this, &LUMOWindow::lockFeedbackWindow);

    thread->start();

    feedbackRunning.store(1);
    hostRunActive = true;

    overlay->onUpdateMessage(QObject::tr(" [Live Feedback will show here]"));
    overlay->showNormal();
    trayIcon->show();
    showMinimized();
}

void LUMOWindow::lockFeedbackWindow()
{
    if (overlay)
        overlay->close();
    // The new run reads the log again from its start; the old parser must
    // not go on feeding a second state machine.
    if (parser)
        QMetaObject::invokeMethod(parser.data(), &EEParser::stopParsing, Qt::QueuedConnection);
    startHostFeedback(true);
}

void LUMOWindow::stopFeedback()
{
    // Several ways can ask at once (a double click and a restore, say): only
    // the first one ends the run.
    if (feedbackRunning.exchange(0) == 0)
        return;

    stopFeedbackAction->setVisible(false);
    if (overlay)
        overlay->close();
    trayIcon->hide();
    showNormal();

    if (hostRunActive) {
        hostRunActive = false;
        if (parser)
            QMetaObject::invokeMethod(parser.data(), &EEParser::stopParsing, Qt::QueuedConnection);
    }

    emit feedbackWindowClosed();
    emit disconnecFromLobby();
}

void LUMOWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::DoubleClick)
        return;
    show();
    emit exitFeebackOverlay();
}

void LUMOWindow::showWindow()
{
    show();
}

void LUMOWindow::exitApp() { }

void LUMOWindow::onVSConnectionSucceeded() { }

} // namespace Lumo
