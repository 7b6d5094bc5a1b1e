#pragma once

#include "pendinglobbycode.h"

#include <QFile>
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QThread;

namespace Ui {
class LUMOWindow;
}

namespace Lumo {

class AnalysisWindow;
class DiscordBackend;
class DiscordManager;
class LiveFeedbackOverlay;
class MqttManager;
class ParseRun;
class RunExits;
class SettingsDialog;
class StatusMessages;

// The main window: owns the form, the tray icon and the analysis window,
// makes the lobby link and the Discord manager and shows their state, and
// builds the object graph of every offline analysis and live feedback run.
class LUMOWindow final : public QMainWindow
{
    Q_OBJECT

public:
    // The window's error boxes and its question for a lobby code go through
    // these, so that tests can answer them without a modal loop. A cancelled
    // question gives an empty text.
    using CriticalBox =
            std::function<void(QWidget *parent, const QString &title, const QString &text)>;
    using TextQuestion = std::function<QString(QWidget *parent, const QString &title,
                                               const QString &label, const QString &text)>;
    // Makes the Discord layer for each Discord manager the window creates;
    // empty: the layer the program ships.
    using DiscordBackendFactory = std::function<std::unique_ptr<DiscordBackend>()>;

    explicit LUMOWindow(const QString &pendingLobbyCode, QWidget *parent = nullptr,
                        DiscordBackendFactory discordBackend = {});
    ~LUMOWindow() override;

    bool isLogPathSet() const { return logPathSet; }

    void setCriticalBox(CriticalBox box) { criticalBox = std::move(box); }
    void setTextQuestion(TextQuestion question) { textQuestion = std::move(question); }

    // How long the destructor waits for the Discord thread to stop the
    // manager, delete it and end, all together.
    static constexpr int discordShutdownMs = 5000;
    // How long it waits for the lobby link's thread to end.
    static constexpr int lobbyShutdownMs = 5000;

signals:
    void exitFeebackOverlay();
    void checkForUpdate();
    void feedbackWindowClosed();
    void discordStop();
    void discordStart();
    void discordClearActivity();
    void disconnecFromLobby();

public slots:
    void setLogFilePath(QString path);
    void onVSConnectionSucceeded();
    void stopFeedback();
    void startHostFeedback(bool locked);
    void lockFeedbackWindow();
    void startClientFeedback(bool locked);
    void lockClientFeedbackWindow();
    void refreshDiscordSettings();
    void onVSConnectionFailed();
    void onUpdaterBusy(bool busy);

private slots:
    void on_btnEditLogPath_clicked();
    void on_btnSettings_clicked();
    void on_btnShrineWater_clicked();
    void on_btnLiveFeedback_clicked();
    void on_btnLiveFeedbackVS_clicked();
    void on_btnCopyLobbyId_clicked();
    void on_btnCopyLobbyLink_clicked();
    void on_btnReconnect_clicked();
    void onMqttConnecting();
    void onMqttConnected();
    void onMqttDisconnected();
    void onLobbyIdChange(QString id);
    void onUserConnected(QString name);
    void onDiscordInviteAccepted(QString secret);
    void onParserStarted();
    void onParserFinished();
    void onParserError(QString err);
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void showWindow();
    void exitApp();
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dropEvent(QDropEvent *e) override;

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void initMqtt();
    void initDiscord();
    // Asks every parse run to stop; shutDownParseRuns then waits for them.
    void stopParseRuns();
    // For the end of the program: asks every parse run and every image job of
    // the analysis window to stop at once, so that none holds up the exit.
    void stopWork();
    void shutDownParseRuns();
    void shutDownDiscord();
    void shutDownLobbyLink();
    void createTrayIcon();
    void updateWindowTitle();
    void connectToHostLobby(const QString &code);
    void refuseVsConnection();
    void joinPendingLobbyCode();
    void tellDiscordOwnLobby(const QString &code);
    void offerOwnLobby();
    bool presenceWanted() const;
    void showRun();
    // Ends the active live run, if any; true when there was one.
    bool endFeedback(bool restoreWindow);
    void restoreMainWindow();
    void dropRunConnections();
    // Runs call in the Discord manager's thread, queued behind every earlier
    // call and signal to it, so they arrive in the order given.
    template<typename Call>
    void callDiscord(Call call);
    void disableUI();
    void enableUI();
    void setUiEnabled(bool enabled);
    void takeLogPath(const QString &path);
    ParseRun *makeParseRun(bool live);

    Ui::LUMOWindow *ui = nullptr;
    QFile logFile;
    SettingsDialog *settingsDialog = nullptr;
    QPointer<LiveFeedbackOverlay> overlay;
    AnalysisWindow *analysisWindow = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QAction *stopFeedbackAction = nullptr;
    QAction *exitAction = nullptr;
    RunExits *runExits = nullptr;
    // The parse of the active host run and that of an offline analysis,
    // each with its parser and hunt state machine. A run that was stopped
    // lives on, disconnected, until its parser has finished.
    QPointer<ParseRun> hostRun;
    QPointer<ParseRun> analysisRun;
    // What the parser of the offline analysis reported, if the log could
    // not be read.
    QString analysisError;
    bool logPathSet = false;
    MqttManager *mqttManager = nullptr;
    QThread *mqttThread = nullptr;
    DiscordManager *discordManager = nullptr;
    QThread *discordThread = nullptr;
    bool discordUserKnown = false;
    std::atomic<int> feedbackRunning {0};
    bool hostRunActive = false;
    PendingLobbyCode pendingLobbyCode;
    QString discordUserText;
    QString connectionStatus;
    QString lastLobbyCode;
    bool lobbyLinkConnected = false;
    StatusMessages *statusMessages = nullptr;

    // Connections of the current live run whose two ends outlive it; they
    // are dropped when the run ends or is replaced, so that no later run
    // inherits them (a broker drop must not end a host run).
    QList<QMetaObject::Connection> runConnections;
    DiscordBackendFactory discordBackendFactory;
    CriticalBox criticalBox;
    TextQuestion textQuestion;
};

} // namespace Lumo
