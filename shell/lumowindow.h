#pragma once

#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <atomic>

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QThread;

namespace Ui {
class LUMOWindow;
}

namespace Lumo {

class AnalysisWindow;
class DiscordManager;
class EEParser;
class HuntInfoGenerator;
class LiveFeedbackOverlay;
class MqttManager;
class SettingsDialog;

// The main window: owns the form, the tray icon and the analysis window, and
// builds the object graph of every offline analysis and live feedback run.
class LUMOWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit LUMOWindow(const QString &pendingLobbyCode, QWidget *parent = nullptr);
    ~LUMOWindow() override;

    bool isLogPathSet() const { return logPathSet; }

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
    void refreshDiscordSettings();

private slots:
    void on_btnEditLogPath_clicked();
    void on_btnSettings_clicked();
    void on_btnShrineWater_clicked();
    void on_btnLiveFeedback_clicked();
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

private:
    void createTrayIcon();
    void disableUI();
    void enableUI();
    void setUiEnabled(bool enabled);
    void takeLogPath(const QString &path);
    void makeParserRun();

    Ui::LUMOWindow *ui = nullptr;
    QFile logFile;
    SettingsDialog *settingsDialog = nullptr;
    QPointer<LiveFeedbackOverlay> overlay;
    AnalysisWindow *analysisWindow = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QAction *stopFeedbackAction = nullptr;
    QAction *exitAction = nullptr;
    QPointer<EEParser> parser;
    QPointer<HuntInfoGenerator> huntInfo;
    bool logPathSet = false;
    MqttManager *mqttManager = nullptr;
    QThread *mqttThread = nullptr;
    DiscordManager *discordManager = nullptr;
    QThread *discordThread = nullptr;
    bool discordUserKnown = false;
    std::atomic<int> feedbackRunning {0};
    bool hostRunActive = false;
    QString pendingLobbyCode;
    QString discordUserText;
    QString connectionStatus;
    QString lastLobbyCode;
};

} // namespace Lumo
