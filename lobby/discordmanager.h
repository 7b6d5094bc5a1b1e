#pragma once

#include "discordbackend.h"
#include "discordcore.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <memory>

class QSettings;
class QTimer;

namespace Lumo {

// Shows the hunt as Discord rich presence and turns Discord joins into lobby
// codes for the main window. Constructed in the owner's thread, which also
// makes the first attempt to reach Discord; then moved to a thread of its own
// (the Discord thread), where every other call, tick and Discord handler runs.
// The owner reaches it by queued calls only, except isRunning().
class DiscordManager final : public QObject
{
    Q_OBJECT

public:
    static constexpr int launchCommandSize = 2048;
    using LaunchCommand = std::array<char, launchCommandSize>;

    // On the shipped backend.
    explicit DiscordManager(QObject *parent = nullptr);
    // The parent comes first, so that DiscordManager(nullptr) stays the
    // shipped one.
    DiscordManager(QObject *parent, std::unique_ptr<DiscordBackend> backend);
    ~DiscordManager() override;

    // Creates the Discord instance and subscribes the handlers; with
    // reportFailure a failed creation is logged and signalled.
    void setup(bool reportFailure);

    Q_INVOKABLE void setLobbyCode(const QString &code);
    Q_INVOKABLE void setJoinedLobbyCode(const QString &code);
    Q_INVOKABLE void setHosting(bool value);

    // The only member that is safe from any thread.
    bool isRunning() const { return running.load(); }

    // The getters read state of the Discord thread: call them there.
    QString lobbyCode() const { return lobbyCode_; }
    QString joinedLobbyCode() const { return joinedLobbyCode_; }
    bool hosting() const { return hosting_; }
    QString activityDetails() const { return pendingDetails; }
    QString activityState() const { return pendingState; }
    QString squadString() const { return pendingSquad; }

    // The command Discord runs to start the program: the program path in
    // native separators as zero-terminated UTF-8, cut to fit the field.
    static LaunchCommand launchCommand(const QString &programPath);

public slots:
    void start();
    void stop();
    void update();
    void updateActivity();
    void clearActivity();
    void setActivityDetails(QString newActivityDetails);
    void setActivityState(QString newActivityState);
    void setSquadString(QString msg);

signals:
    void failed(QString err);
    void onPeerIdChange(QString id);
    void onUserConnected(QString name);
    void onInviteAccepted(QString secret);
    // Declared for the lobby side of Discord, which is not used: never emitted.
    void ready();
    void onLobbyIdChange(QString id);
    void connectionSucceeded();
    void connectionFailed();
    void onLobbyDisconnect();

private:
    void logHook(DiscordLogLevel level, const QByteArray &message);
    void currentUserUpdated();
    void joinRequested(const DiscordUser &requester);
    bool presenceEnabled() const;

    std::unique_ptr<DiscordBackend> backend;
    // Declared after the backend so that it ends first; empty while creation
    // fails.
    std::unique_ptr<DiscordCore> core;
    quint64 applicationId = 0;
    DiscordUser user;
    QTimer *updateTimer = nullptr;
    QSettings *settings = nullptr;

    QString pendingDetails;
    QString pendingState;
    QString pendingSquad;
    QString appliedDetails;
    QString appliedState;
    QString appliedSquad;
    int pendingPartySize = 1;
    int appliedPartySize = 1;
    QString lobbyCode_;
    QString partyId;
    QString appliedLobbyCode;
    QString joinedLobbyCode_;
    QString appliedJoinedLobbyCode;
    bool hosting_ = true;
    bool appliedHosting = true;

    // Read from the owner's thread by isRunning().
    std::atomic_bool running = false;
    bool activitySent = false;
    LaunchCommand launchCommand_ {};
    bool commandRegistered = false;
};

} // namespace Lumo
