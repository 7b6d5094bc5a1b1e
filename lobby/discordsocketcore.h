#pragma once

#include "discordcore.h"
#include "discordipcconnector.h"
#include "discordipcmessages.h"
#include "discordipcsocket.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Lumo {

// How long the presence waits for Discord, and how often it looks for it.
struct DiscordIpcTiming final
{
    // Between two looks for a Discord client that is not there.
    int lookIntervalMs = 1000;
    // The delay before the first new connection after a loss; it doubles
    // with every attempt that fails, up to the last one.
    int firstRetryMs = 500;
    int lastRetryMs = 60000;
    // For the answer to the handshake and to each request.
    int answerMs = 10000;
    // A connection that was ready this long counted as a working one: after
    // its loss the delays start from the first again.
    int steadyMs = 5000;
};

// The Discord instance over the client's local socket: the operations of the
// presence as the requests and events of Discord's local protocol. Created
// once a socket has accepted and the handshake is sent; from then on it keeps
// a connection by itself: when Discord goes (end of the stream, a close
// frame, a failed write) it tells the log hook, fails what was in flight,
// connects again with a growing delay, subscribes again and shows the
// current activity again. Nothing blocks: the socket is read and written as
// far as it goes at each runCallbacks.
class DiscordSocketCore final : public DiscordCore
{
public:
    // What Discord may send unasked in a second (events, pings, messages
    // nobody asked for); more is a flood, and the connection goes.
    static constexpr int maxUnaskedPerSecond = 20;
    // Frames taken from the socket in one runCallbacks; the rest waits there.
    static constexpr int maxFramesPerRun = 64;
    // Requests waiting for an answer; more fail at once.
    static constexpr int maxOpenRequests = 256;

    // The core for a connected socket, which gets the handshake here; none
    // when the socket does not take it.
    static std::unique_ptr<DiscordSocketCore> open(quint64 applicationId,
                                                   std::unique_ptr<DiscordIpcSocket> socket,
                                                   const QString &path,
                                                   DiscordIpcConnector connector,
                                                   DiscordIpcTiming timing);
    ~DiscordSocketCore() override;

    DiscordResult setLogHook(DiscordLogLevel minLevel, LogHook hook) override;
    DiscordResult runCallbacks() override;
    // The socket has no peers of its own: 0, which nothing relies on.
    DiscordResult peerId(quint64 &id) override;
    DiscordResult flushNetwork() override;
    DiscordResult flushLobbyNetwork() override;
    // NotFound until Discord's READY names the user, and again after a loss.
    DiscordResult currentUser(DiscordUser &user) override;
    DiscordResult subscribeCurrentUserUpdate(UserUpdateHandler handler) override;
    // Discord starts a program through its URL scheme discord-<application
    // id>: the command becomes that scheme's handler for the user.
    DiscordResult registerCommand(const char *command) override;
    DiscordResult updateActivity(const DiscordActivity &activity, Completion done) override;
    DiscordResult clearActivity(Completion done) override;
    DiscordResult sendRequestReply(quint64 userId, DiscordJoinReply reply,
                                   Completion done) override;
    DiscordResult subscribeActivityJoinRequest(JoinRequestHandler handler) override;
    DiscordResult subscribeActivityJoin(JoinHandler handler) override;
    DiscordResult subscribeActivityInvite(InviteHandler handler) override;
    DiscordResult subscribeActivitySpectate(SpectateHandler handler) override;

private:
    enum class Phase {
        Away, // no connection; the next attempt at retryAt
        Handshaking, // connected, READY awaited
        Ready,
    };

    struct Request
    {
        QString nonce;
        QByteArray payload;
        Completion done; // none for the presence's own requests
        QDeadlineTimer deadline;
        bool setsActivity = false;
    };

    DiscordSocketCore(quint64 applicationId, DiscordIpcConnector connector,
                      DiscordIpcTiming timing);

    bool startSession(std::unique_ptr<DiscordIpcSocket> newSocket, const QString &path);
    void connectAgain();
    void readFrames();
    void handle(const DiscordIpcFrame &frame);
    void handle(const DiscordIpcMessage &message);
    void becomeReady(const DiscordUser &readyUser);
    void answer(const DiscordIpcMessage &message);
    // Ends the connection, logging why unless why is empty, and fails what
    // was in flight; the next attempt follows the delays, or after retryMs.
    void lose(DiscordLogLevel level, const QString &why, int retryMs = -1);
    void scheduleRetry(int retryMs = -1);
    bool sendFrame(DiscordIpcOpcode opcode, const QByteArray &payload);
    void request(const std::function<QByteArray(const QString &nonce)> &payload, Completion done,
                 bool setsActivity = false);
    void sendNow(Request request);
    void subscribe(const QString &event);
    void expireRequests();
    bool withinBudget();
    QString nextNonce();
    // An event for the handler that is subscribed, at its delivery.
    template<typename Handler, typename Argument>
    void deliver(Handler DiscordSocketCore::*handler, const Argument &argument);
    void later(std::function<void()> call);
    void complete(const Completion &done, DiscordResult result);
    void log(DiscordLogLevel level, const QString &text);

    quint64 applicationId = 0;
    DiscordIpcConnector connector;
    DiscordIpcTiming timing;

    std::unique_ptr<DiscordIpcSocket> socket;
    Phase phase = Phase::Away;
    QDeadlineTimer handshakeDeadline;
    QDeadlineTimer retryAt;
    QElapsedTimer readySince;
    int failedAttempts = 0;
    bool refusalTold = false;
    QDeadlineTimer budgetWindow;
    int unasked = 0;
    quint64 nonces = 0;

    std::optional<DiscordUser> user;
    // What Discord is to show, shown again on every new connection; none
    // once cleared.
    std::optional<DiscordActivity> shown;
    QStringList subscribed;
    QList<Request> waiting; // made before READY, sent with it
    QList<Request> inFlight;
    QList<std::function<void()>> due;

    DiscordLogLevel logLevel = DiscordLogLevel::Error;
    LogHook logHook;
    UserUpdateHandler userUpdateHandler;
    JoinRequestHandler joinRequestHandler;
    JoinHandler joinHandler;
    SpectateHandler spectateHandler;
};

} // namespace Lumo
