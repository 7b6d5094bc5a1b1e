#include "lumowindow.h"
#include "ui_lumowindow.h"

#include "analysiswindow.h"
#include "configuration.h"
#include "discordbackend.h"
#include "discordmanager.h"
#include "huntinfogenerator.h"
#include "livefeedbackoverlay.h"
#include "lobbytexts.h"
#include "logpath.h"
#include "mqttmanager.h"
#include "parserun.h"
#include "runexits.h"
#include "settingsdialog.h"
#include "statusmessages.h"
#include "tlslifetime.h"
#include "updater.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSemaphore>
#include <QSettings>
#include <QStatusBar>
#include <QThread>
#include <QUrl>
#include <QWindowStateChangeEvent>

#include <algorithm>

namespace Lumo {

namespace {

constexpr int statusMessageMs = 2000;

bool setting(const char *key)
{
    return QSettings().value(QLatin1String(key), true).toBool();
}

// What is left of the destructor's time limit, for a wait that takes an int.
int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::max<qint64>(0, deadline.remainingTime()));
}

} // namespace

LUMOWindow::LUMOWindow(const QString &pendingLobbyCode, QWidget *parent,
                       DiscordBackendFactory discordBackend)
    : QMainWindow(parent)
    , ui(new Ui::LUMOWindow)
    , discordBackendFactory(std::move(discordBackend))
    , criticalBox([](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::critical(parent, title, text, QMessageBox::Ok);
    })
    , textQuestion(
              [](QWidget *parent, const QString &title, const QString &label, const QString &text) {
                  return QInputDialog::getText(parent, title, label, QLineEdit::Normal, text);
              })
{
    this->pendingLobbyCode.park(pendingLobbyCode, PendingLobbyCode::Waits::ForLobbyLink);

    // The dialog's constructor is the updater's first user, which makes it in
    // the GUI thread before any other thread can ask for it.
    settingsDialog = new SettingsDialog(this);
    analysisWindow = new AnalysisWindow(this);

    ui->setupUi(this);
    setFixedSize(size());
    statusMessages = new StatusMessages(ui->statusBar);

    QSettings settings;
    const QVariant stored = settings.value("eelogpath");
    logFile.setFileName(stored.isNull() ? LogPath::defaultPath()
                                        : LogPath::normalized(stored.toString()));
    const QString shownPath = QFileInfo(logFile).filePath();
    ui->lblLogFilePath->setWholeText(shownPath);
    settingsDialog->setLogFilePath(shownPath);
    // Qt's store rewrites its whole file at every change and, on a full
    // disk, can leave it cut short: a start that changes nothing writes
    // nothing.
    if (stored.isNull() || stored.toString() != shownPath)
        settings.setValue("eelogpath", shownPath);
    // A folder is no log either; the parsers would only fail on it later.
    if (!QFileInfo(logFile).isFile())
        statusMessages->warn(tr("Log file not found!"), 3000);

    createTrayIcon();
    runExits = new RunExits(this, trayIcon->contextMenu());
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

    initMqtt();
    if (settings.value("discord_features", true).toBool())
        initDiscord();
}

LUMOWindow::~LUMOWindow()
{
    // The analysis window, a child, waits for its jobs only as it goes after
    // this body; asked now, they end while the rest shuts down.
    analysisWindow->stopImageJobs();
    shutDownParseRuns();
    shutDownDiscord();
    shutDownLobbyLink();
    delete ui;
}

void LUMOWindow::closeEvent(QCloseEvent *event)
{
    // Closing this window ends the program, as the session's end does. A
    // parse that is flooding the event loop with the events of a large log
    // would have all of them worked through first, texts and overlay and
    // all, before the loop can end; an image job would hold up the end of
    // the program until its image is done.
    stopWork();
    QMainWindow::closeEvent(event);
}

void LUMOWindow::stopWork()
{
    stopParseRuns();
    analysisWindow->stopImageJobs();
}

void LUMOWindow::stopParseRuns()
{
    for (ParseRun *run : findChildren<ParseRun *>(Qt::FindDirectChildrenOnly))
        run->stop();
}

void LUMOWindow::shutDownParseRuns()
{
    // Before anything else goes: a parser that went on reading while the
    // process tears down would use what is gone already, down to the
    // statics of its own code. All runs are asked first, so that they wind
    // down side by side; each one's deletion then waits for its thread.
    stopParseRuns();
    qDeleteAll(findChildren<ParseRun *>(Qt::FindDirectChildrenOnly));
}

void LUMOWindow::shutDownLobbyLink()
{
    // The window goes only when the program ends. Its lobby link's thread
    // ends here, with the manager deleted in it on the way out, so that no
    // TLS connection is still at work while the process tears down.
    mqttThread->quit();
    if (!mqttThread->wait(QDeadlineTimer(lobbyShutdownMs))) {
        qWarning().noquote() << QStringLiteral("The lobby link's thread did not end within %1 ms; "
                                               "leaving it behind")
                                        .arg(lobbyShutdownMs);
        return;
    }
    delete mqttThread;
}

void LUMOWindow::initMqtt()
{
    mqttManager = new MqttManager(nullptr, Configuration::instance().brokerKey);
    mqttThread = new QThread;
    mqttThread->setObjectName(QStringLiteral("MQTT"));
    mqttManager->moveToThread(mqttThread);

    connect(mqttThread, &QThread::started, mqttManager, &MqttManager::start);
    connect(mqttThread, &QThread::finished, mqttManager, &QObject::deleteLater);
    // The broker connection speaks TLS in this thread.
    TlsLifetime::releaseWhenFinished(mqttThread);
    connect(mqttManager, &MqttManager::onLobbyIdChange, this, &LUMOWindow::onLobbyIdChange,
            Qt::UniqueConnection);
    connect(this, &LUMOWindow::disconnecFromLobby, mqttManager, &MqttManager::disconnectFromLobby,
            Qt::UniqueConnection);
    connect(mqttManager, &MqttManager::connected, this, &LUMOWindow::onMqttConnected,
            Qt::UniqueConnection);
    connect(mqttManager, &MqttManager::connecting, this, &LUMOWindow::onMqttConnecting,
            Qt::UniqueConnection);
    connect(mqttManager, &MqttManager::disconnected, this, &LUMOWindow::onMqttDisconnected,
            Qt::UniqueConnection);

    // Only now: start() makes the first connection attempt, and the window
    // must see every state from the first one on.
    mqttThread->start();
}

void LUMOWindow::initDiscord()
{
    discordThread = new QThread;
    discordThread->setObjectName(QStringLiteral("Discord"));
    discordManager = discordBackendFactory ? new DiscordManager(nullptr, discordBackendFactory())
                                           : new DiscordManager(nullptr);
    discordManager->moveToThread(discordThread);

    connect(discordThread, &QThread::started, discordManager, &DiscordManager::start);
    connect(discordThread, &QThread::finished, discordThread, &QObject::deleteLater);
    connect(this, &LUMOWindow::discordStart, discordManager, &DiscordManager::start,
            Qt::UniqueConnection);
    connect(this, &LUMOWindow::discordStop, discordManager, &DiscordManager::stop,
            Qt::UniqueConnection);
    connect(this, &LUMOWindow::discordClearActivity, discordManager, &DiscordManager::clearActivity,
            Qt::UniqueConnection);
    connect(discordManager, &DiscordManager::onUserConnected, this, &LUMOWindow::onUserConnected,
            Qt::UniqueConnection);
    connect(discordManager, &DiscordManager::onInviteAccepted, this,
            &LUMOWindow::onDiscordInviteAccepted);

    // A manager made after the lobby link announced its code (Discord
    // switched on in the settings) would otherwise offer no party until the
    // next connection.
    if (!ui->lblLobbyId->wholeText().isEmpty())
        tellDiscordOwnLobby(ui->lblLobbyId->wholeText());

    discordThread->start();
}

template<typename Call>
void LUMOWindow::callDiscord(Call call)
{
    if (!discordManager)
        return;
    DiscordManager *manager = discordManager;
    QMetaObject::invokeMethod(
            manager, [manager, call] { call(*manager); }, Qt::QueuedConnection);
}

void LUMOWindow::shutDownDiscord()
{
    if (!discordManager)
        return;
    DiscordManager *manager = std::exchange(discordManager, nullptr);
    QThread *thread = std::exchange(discordThread, nullptr);
    const QDeadlineTimer deadline(discordShutdownMs);

    // Should the thread only get to its end after the time limit, it still
    // deletes the manager there on its way out.
    connect(thread, &QThread::finished, manager, &QObject::deleteLater);

    emit discordStop();
    // Each wait is a call queued behind everything sent to the manager
    // before: once it has run, so has the stop. A Discord layer that hangs
    // in the thread must not hang the exit, so the waits have a limit.
    auto stopped = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
            manager, [stopped] { stopped->release(); }, Qt::QueuedConnection);
    bool done = stopped->tryAcquire(1, remainingMs(deadline));
    if (done) {
        if (manager->isRunning())
            qWarning() << "The Discord manager still runs after its stop";
        auto deleted = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(
                manager,
                [manager, deleted] {
                    delete manager;
                    deleted->release();
                },
                Qt::QueuedConnection);
        done = deleted->tryAcquire(1, remainingMs(deadline));
    }
    // Nothing may touch the manager from here on: it is gone, or still in
    // use by a thread that did not answer in time.
    thread->quit();
    if (!done || !thread->wait(QDeadlineTimer(remainingMs(deadline))))
        qWarning().noquote() << QStringLiteral("The Discord thread did not end within %1 ms; "
                                               "leaving it behind")
                                        .arg(discordShutdownMs);
}

void LUMOWindow::createTrayIcon()
{
    trayIcon = new QSystemTrayIcon(QIcon(":/lumo.ico"), this);
    stopFeedbackAction = new QAction(tr("&Stop Feedback"), this);
    exitAction = new QAction(tr("&Exit"), this);
    connect(stopFeedbackAction, &QAction::triggered, this, &LUMOWindow::stopFeedback);
    // The runs and image jobs first, as when the window is closed.
    connect(exitAction, &QAction::triggered, this, &LUMOWindow::stopWork);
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
    ui->lblLogFilePath->setWholeText(path);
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
    if (!setting("discord_features")) {
        // The manager and its thread stay, to be started again later.
        emit discordStop();
        return;
    }
    if (discordManager)
        emit discordStart();
    else
        initDiscord();
    if (!setting("discord_activity"))
        emit discordClearActivity();
}

void LUMOWindow::updateWindowTitle()
{
    setWindowTitle(LobbyTexts::windowTitle(Updater::instance()->currentVersion(), discordUserText,
                                           connectionStatus));
}

void LUMOWindow::onMqttConnecting()
{
    connectionStatus = QStringLiteral("[Connecting]");
    lobbyLinkConnected = false;
    updateWindowTitle();
    ui->btnReconnect->setEnabled(false);
}

void LUMOWindow::onMqttDisconnected()
{
    connectionStatus = QStringLiteral("[Offline]");
    lobbyLinkConnected = false;
    updateWindowTitle();
    statusMessages->inform(QStringLiteral("Disconnected from LUMO server"), statusMessageMs);
    ui->btnReconnect->setEnabled(true);
}

void LUMOWindow::onMqttConnected()
{
    connectionStatus = QStringLiteral("[Online]");
    lobbyLinkConnected = true;
    ui->btnReconnect->setEnabled(false);
    updateWindowTitle();
    statusMessages->inform(QStringLiteral("Connected to LUMO server"), statusMessageMs);
    tellDiscordOwnLobby(mqttManager->lobbyCode());
    joinPendingLobbyCode();
}

void LUMOWindow::joinPendingLobbyCode()
{
    // Taken as it is tried: a code is tried once.
    const QString code = pendingLobbyCode.takeIfDue(lobbyLinkConnected, discordUserKnown);
    if (code.isEmpty())
        return;
    if (setting("discord_networking"))
        connectToHostLobby(code);
    else
        refuseVsConnection();
}

void LUMOWindow::onLobbyIdChange(QString id)
{
    ui->lblLobbyId->setWholeText(id);
    tellDiscordOwnLobby(id);
}

void LUMOWindow::tellDiscordOwnLobby(const QString &code)
{
    // The code arrives again right after every connection, also just after
    // a pending code was joined there: a VS client must not be shown as
    // hosting then.
    const bool hosting = !(feedbackRunning.load() != 0 && !hostRunActive);
    callDiscord([code, hosting](DiscordManager &manager) {
        // Before its first connection the lobby link has announced no code.
        if (!code.isEmpty())
            manager.setLobbyCode(code);
        manager.setHosting(hosting);
    });
}

void LUMOWindow::offerOwnLobby()
{
    // With no live run the own lobby is offered, as far as the lobby link
    // has announced it.
    tellDiscordOwnLobby(ui->lblLobbyId->wholeText());
}

void LUMOWindow::onUserConnected(QString name)
{
    if (!name.isEmpty()) {
        discordUserText = LobbyTexts::discordUserText(name);
        statusMessages->inform(QStringLiteral("Logged in to Discord as ") + name, statusMessageMs);
        discordUserKnown = true;
    }
    updateWindowTitle();
    // An invite accepted before Discord named the user is due now, when the
    // lobby link is connected already.
    joinPendingLobbyCode();
}

void LUMOWindow::on_btnCopyLobbyId_clicked()
{
    const QString code = ui->lblLobbyId->wholeText().trimmed();
    if (!code.isEmpty())
        QGuiApplication::clipboard()->setText(code, QClipboard::Clipboard);
}

void LUMOWindow::on_btnCopyLobbyLink_clicked()
{
    const QString code = ui->lblLobbyId->wholeText().trimmed();
    if (!code.isEmpty())
        QGuiApplication::clipboard()->setText(LobbyTexts::lobbyLink(code), QClipboard::Clipboard);
}

void LUMOWindow::on_btnReconnect_clicked()
{
    QMetaObject::invokeMethod(mqttManager, &MqttManager::reconnect, Qt::QueuedConnection);
}

void LUMOWindow::onVSConnectionFailed()
{
    stopFeedback();
    criticalBox(this, QStringLiteral("Error"),
                QStringLiteral("Failed to establish connection to the given lobby"));
}

void LUMOWindow::onUpdaterBusy(bool busy)
{
    setEnabled(!busy);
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

ParseRun *LUMOWindow::makeParseRun(bool live)
{
    // A child of the window, so that the window's end stops and waits for
    // every parse it started, also one that was stopped and still winds down.
    auto *run = new ParseRun(logFile.fileName(),
                             live ? ParseRun::Mode::Live : ParseRun::Mode::Offline, this);
    connect(run, &ParseRun::parsingStarted, this, &LUMOWindow::onParserStarted);
    connect(run, &ParseRun::parsingError, this, &LUMOWindow::onParserError);
    return run;
}

void LUMOWindow::on_btnShrineWater_clicked()
{
    // A start ends the active live run, as a join does: where the window
    // manager minimizes, the user reaches this button only by restoring the
    // window, which ends the run as well.
    endFeedback(true);
    disableUI();
    analysisRun = makeParseRun(false);
    analysisError.clear();
    // The parser finishes after an error as well, and the analysis window
    // then says why it shows nothing.
    connect(analysisRun, &ParseRun::parsingError, this,
            [this](const QString &error) { analysisError = error; });
    // The window takes the nights before the hunt state machine is deleted.
    connect(analysisRun, &ParseRun::parsingFinished, this, &LUMOWindow::onParserFinished);
    analysisRun->start();
}

void LUMOWindow::onParserStarted() { }

void LUMOWindow::onParserFinished()
{
    enableUI();
    // Taken before the hunt state machine's own deleteLater runs; the shared
    // list then outlives the machine for as long as the view shows it.
    if (analysisRun && analysisRun->huntInfo())
        analysisWindow->setNights(analysisRun->huntInfo()->sharedNights());
    analysisWindow->setLogError(analysisError);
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
    pendingLobbyCode.drop();
    // One live run at a time, as with a join: the window stays minimized
    // meanwhile, since the new run minimizes it again.
    endFeedback(false);
    startHostFeedback(false);
}

void LUMOWindow::startHostFeedback(bool locked)
{
    overlay = new LiveFeedbackOverlay(nullptr, locked);
    stopFeedbackAction->setVisible(true);

    hostRun = makeParseRun(true);
    HuntInfoGenerator *huntInfo = hostRun->huntInfo();
    connect(hostRun, &ParseRun::parsingError, overlay, &LiveFeedbackOverlay::onUpdateMessage);
    connect(huntInfo, &HuntInfoGenerator::onHuntStateChanged, overlay,
            &LiveFeedbackOverlay::onUpdateMessage);
    connect(huntInfo, &HuntInfoGenerator::onLimbsChanged, overlay,
            &LiveFeedbackOverlay::onUpdateLimbs);
    connect(overlay, &LiveFeedbackOverlay::onDoubleClicked, this, &LUMOWindow::stopFeedback);
    connect(overlay, &LiveFeedbackOverlay::onLockWindow, this, &LUMOWindow::lockFeedbackWindow);
    if (setting("discord_networking")) {
        connect(huntInfo, &HuntInfoGenerator::onHuntStateChanged, mqttManager,
                &MqttManager::sendMessageOnChannel1);
        connect(huntInfo, &HuntInfoGenerator::onLimbsChanged, mqttManager,
                &MqttManager::sendMessageOnChannel2);
        connect(huntInfo, &HuntInfoGenerator::onHostOrSquadChanged, mqttManager,
                &MqttManager::sendMessageOnChannel3);
    }
    if (presenceWanted()) {
        connect(huntInfo, &HuntInfoGenerator::onHuntStateChanged, discordManager,
                &DiscordManager::setActivityDetails);
        connect(huntInfo, &HuntInfoGenerator::onLimbsChanged, discordManager,
                &DiscordManager::setActivityState);
        connect(huntInfo, &HuntInfoGenerator::onHostOrSquadChanged, discordManager,
                &DiscordManager::setSquadString);
        runConnections << connect(this, &LUMOWindow::feedbackWindowClosed, discordManager,
                                  &DiscordManager::clearActivity);
    }

    hostRun->start();

    feedbackRunning.store(1);
    hostRunActive = true;
    showRun();
}

void LUMOWindow::showRun()
{
    overlay->onUpdateMessage(QObject::tr(" [Live Feedback will show here]"));
    overlay->showNormal();
    trayIcon->show();
    runExits->runShown();
}

bool LUMOWindow::presenceWanted() const
{
    return discordManager && setting("discord_features") && setting("discord_activity");
}

void LUMOWindow::dropRunConnections()
{
    for (const QMetaObject::Connection &connection : std::as_const(runConnections))
        disconnect(connection);
    runConnections.clear();
}

void LUMOWindow::lockFeedbackWindow()
{
    dropRunConnections();
    if (overlay)
        overlay->close();
    // The new run reads the log again from its start; the old parser must
    // not go on feeding a second state machine.
    if (hostRun)
        hostRun->stop();
    startHostFeedback(true);
}

void LUMOWindow::stopFeedback()
{
    endFeedback(true);
}

void LUMOWindow::restoreMainWindow()
{
    trayIcon->hide();
    showNormal();
}

bool LUMOWindow::endFeedback(bool restoreWindow)
{
    // Several ways can ask at once (a double click and a restore, say): only
    // the first one ends the run.
    if (feedbackRunning.exchange(0) == 0)
        return false;

    stopFeedbackAction->setVisible(false);
    if (overlay)
        overlay->close();
    runExits->runEnded();
    if (restoreWindow)
        restoreMainWindow();

    const bool clientRun = !hostRunActive;
    if (hostRunActive) {
        hostRunActive = false;
        if (hostRun)
            hostRun->stop();
    }

    emit feedbackWindowClosed();
    emit disconnecFromLobby();
    dropRunConnections();
    // The VS client has left the host's party; friends can join this player
    // again, through Discord too.
    if (clientRun)
        offerOwnLobby();
    return true;
}

void LUMOWindow::on_btnLiveFeedbackVS_clicked()
{
    pendingLobbyCode.drop();
    if (!setting("discord_networking")) {
        refuseVsConnection();
        return;
    }
    const QString answer =
            textQuestion(this, QStringLiteral("Host Lobby Code"),
                         QStringLiteral("Enter the host's lobby code"), lastLobbyCode);
    connectToHostLobby(answer.trimmed());
}

void LUMOWindow::refuseVsConnection()
{
    qCritical() << "VS connection feature is not enabled for client live feedback";
    criticalBox(this, QStringLiteral("VS connections disabled"),
                QStringLiteral("You must enable VS client connection feature from the settings "
                               "to use this feature."));
}

void LUMOWindow::connectToHostLobby(const QString &code)
{
    if (code.isEmpty())
        return;
    const QString refusal = LobbyTexts::refusal(code, mqttManager->lobbyUserId());
    if (!refusal.isEmpty()) {
        criticalBox(this, QStringLiteral("Error"), refusal);
        return;
    }
    lastLobbyCode = code;

    // One live run at a time: a join that arrives during a run (a Discord
    // invite, a code handed over) ends that run first; its leaving of a
    // joined lobby is queued before the join below. The window stays
    // minimized meanwhile: the window system may report a restore only after
    // the next run has minimized the window again, and a restore ends a run.
    const bool replacedRun = endFeedback(false);

    // The lobby link's thread never waits for this one, so the blocking call
    // cannot deadlock; the answer is needed here and now.
    QString topic = code;
    QString error;
    bool joined = false;
    MqttManager *manager = mqttManager;
    QMetaObject::invokeMethod(
            manager,
            [manager, &topic, &error, &joined] { joined = manager->connectToLobby(topic, error); },
            Qt::BlockingQueuedConnection);

    if (joined) {
        startClientFeedback(false);
        callDiscord([code](DiscordManager &discord) {
            discord.setJoinedLobbyCode(code);
            discord.setHosting(false);
        });
        return;
    }
    if (replacedRun)
        restoreMainWindow();
    qCritical() << "Failed at initial connection to Lobby";
    criticalBox(this, QStringLiteral("Error"),
                QStringLiteral("Failed to establish connection to lobby: ") + error);
    offerOwnLobby();
}

void LUMOWindow::startClientFeedback(bool locked)
{
    overlay = new LiveFeedbackOverlay(nullptr, locked);
    stopFeedbackAction->setVisible(true);

    connect(mqttManager, &MqttManager::onMessageFromChannel1, overlay,
            &LiveFeedbackOverlay::onUpdateMessage);
    connect(mqttManager, &MqttManager::onMessageFromChannel2, overlay,
            &LiveFeedbackOverlay::onUpdateLimbs);
    connect(overlay, &LiveFeedbackOverlay::onDoubleClicked, this, &LUMOWindow::stopFeedback);
    runConnections << connect(mqttManager, &MqttManager::disconnected, this,
                              &LUMOWindow::stopFeedback);
    connect(overlay, &LiveFeedbackOverlay::onLockWindow, this,
            &LUMOWindow::lockClientFeedbackWindow);
    if (presenceWanted()) {
        runConnections << connect(mqttManager, &MqttManager::onMessageFromChannel1, discordManager,
                                  &DiscordManager::setActivityDetails);
        runConnections << connect(mqttManager, &MqttManager::onMessageFromChannel2, discordManager,
                                  &DiscordManager::setActivityState);
        runConnections << connect(mqttManager, &MqttManager::onMessageFromChannel3, discordManager,
                                  &DiscordManager::setSquadString);
        runConnections << connect(this, &LUMOWindow::feedbackWindowClosed, discordManager,
                                  &DiscordManager::clearActivity);
    }

    feedbackRunning.store(1);
    hostRunActive = false;
    showRun();
}

void LUMOWindow::lockClientFeedbackWindow()
{
    dropRunConnections();
    if (overlay)
        overlay->close();
    // The joined lobby stays joined.
    startClientFeedback(true);
}

void LUMOWindow::onDiscordInviteAccepted(QString secret)
{
    if (secret.isEmpty())
        return;
    if (discordUserKnown) {
        // As Discord gives it: a secret is no typed text to trim.
        connectToHostLobby(secret);
        return;
    }
    pendingLobbyCode.park(secret, PendingLobbyCode::Waits::ForLobbyLinkAndDiscordUser);
    qWarning() << "Discord is not initalized yet.";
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
