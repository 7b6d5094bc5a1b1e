/*
 * Speaks Discord's local RPC over one socket at a time, driven by runCallbacks: it reconnects once
 * a retry delay has run out, flushes output, reads frames, gives up on a late handshake or answer,
 * then runs what was queued. Requests carry a numeric nonce, wait in waiting while the handshake
 * runs, and sit in inFlight until an answer with the same nonce or their deadline ends them.
 * Handlers, completions and log lines all go through later(), so none runs inside the call that
 * caused it. lose() ends a connection, fails every open request with NotRunning and schedules the
 * next attempt.
 */
#include "discordsocketcore.h"

#include "lobbylink.h"
#include "schemehandlerentry.h"

#include <QCoreApplication>

namespace Lumo {

namespace {

// Discord's close code for an application id it does not know.
constexpr int unknownApplication = 4000;

} // namespace

std::unique_ptr<DiscordSocketCore> DiscordSocketCore::open(quint64 applicationId,
                                                           std::unique_ptr<DiscordIpcSocket> socket,
                                                           const QString &path,
                                                           DiscordIpcConnector connector,
                                                           DiscordIpcTiming timing)
{
    std::unique_ptr<DiscordSocketCore> core(
            new DiscordSocketCore(applicationId, std::move(connector), timing));
    // A core exists only if the handshake frame could be queued; otherwise null is returned.
    if (!core->startSession(std::move(socket), path))
        return nullptr;
    return core;
}

DiscordSocketCore::DiscordSocketCore(quint64 applicationId, DiscordIpcConnector connector,
                                     DiscordIpcTiming timing)
    : applicationId(applicationId)
    , connector(std::move(connector))
    , timing(timing)
{ }

DiscordSocketCore::~DiscordSocketCore()
{
    // Discord drops the presence of a connection that ends as well; saying
    // so first costs one write, which waits for nothing.
    if (socket && phase == Phase::Ready && shown)
        socket->send(DiscordIpcOpcode::Frame,
                     DiscordIpcMessages::setActivity(QCoreApplication::applicationPid(), nullptr,
                                                     nextNonce()));
}

bool DiscordSocketCore::startSession(std::unique_ptr<DiscordIpcSocket> newSocket,
                                     const QString &path)
{
    socket = std::move(newSocket);
    // On failure the socket is dropped and the phase stays as it was; the caller decides what
    // follows.
    if (!socket->send(DiscordIpcOpcode::Handshake, DiscordIpcMessages::handshake(applicationId))) {
        socket.reset();
        return false;
    }
    phase = Phase::Handshaking;
    // READY must come within answerMs; runCallbacks checks the deadline.
    handshakeDeadline = QDeadlineTimer(timing.answerMs);
    // Each connection starts with a fresh one-second budget of unasked messages.
    unasked = 0;
    budgetWindow = QDeadlineTimer(1000);
    log(DiscordLogLevel::Info, QStringLiteral("connected to Discord at ") + path);
    return true;
}

// Called only from runCallbacks once retryAt has expired; a look that finds nothing, or whose
// handshake cannot be sent, pushes the next look further out.
void DiscordSocketCore::connectAgain()
{
    QString path;
    std::unique_ptr<DiscordIpcSocket> found = connector.connectFirst(
            [this](DiscordLogLevel level, const QByteArray &message) {
                log(level, QString::fromUtf8(message));
            },
            &path);
    if (!found || !startSession(std::move(found), path))
        scheduleRetry();
}

void DiscordSocketCore::scheduleRetry(int retryMs)
{
    // A negative retryMs takes a delay that doubles with each failed attempt, capped at
    // lastRetryMs: with firstRetryMs 500 and lastRetryMs 30000, attempts wait 500, 1000, 2000 and
    // so on up to 16000, then 30000 from the seventh on. The shift stops growing at 20.
    const qint64 delay = retryMs >= 0
            ? retryMs
            : qMin<qint64>(timing.lastRetryMs,
                           qint64(timing.firstRetryMs) << qMin(failedAttempts, 20));
    // Counted for explicit delays too, so the doubling continues from the higher count afterwards.
    ++failedAttempts;
    retryAt = QDeadlineTimer(delay);
}

DiscordResult DiscordSocketCore::setLogHook(DiscordLogLevel minLevel, LogHook hook)
{
    logLevel = minLevel;
    logHook = std::move(hook);
    return DiscordResult::Ok;
}

DiscordResult DiscordSocketCore::runCallbacks()
{
    // The only place a reconnection starts, at most once per run.
    if (!socket && retryAt.hasExpired())
        connectAgain();
    // Output left over from earlier sends is written before anything is read.
    if (socket && !socket->flush())
        lose(DiscordLogLevel::Warn,
             QStringLiteral("lost the connection to Discord: ") + socket->errorText());
    if (socket)
        readFrames();
    // Checked after reading, so a READY that arrived this run counts even if the deadline passed
    // meanwhile.
    if (socket && phase == Phase::Handshaking && handshakeDeadline.hasExpired())
        lose(DiscordLogLevel::Warn,
             QStringLiteral("Discord did not answer the handshake within %1 ms")
                     .arg(timing.answerMs));
    // Waiting requests expire as well as those in flight, with NoAnswer.
    expireRequests();

    // What the handlers do now is delivered at the next run.
    const QList<std::function<void()>> now = std::exchange(due, {});
    for (const std::function<void()> &call : now)
        call();
    return DiscordResult::Ok;
}

void DiscordSocketCore::readFrames()
{
    QList<DiscordIpcFrame> frames;
    // At most maxFramesPerRun frames per run; the rest stay in the socket for the next run.
    const DiscordIpcSocket::Read state = socket->read(frames, maxFramesPerRun);
    for (const DiscordIpcFrame &frame : frames) {
        handle(frame);
        // Handling a frame can lose the connection; the frames after it are dropped with the
        // socket.
        if (!socket)
            return;
    }
    // The read state is acted on only after the taken frames are handled, so frames that came
    // before an end are still delivered.
    switch (state) {
    case DiscordIpcSocket::Read::Open:
        return;
    case DiscordIpcSocket::Read::Ended:
        lose(DiscordLogLevel::Warn,
             socket->endedInsideFrame()
                     ? QStringLiteral("Discord ended the connection inside a message")
                     : QStringLiteral("Discord ended the connection"));
        return;
    case DiscordIpcSocket::Read::Failed:
        lose(DiscordLogLevel::Warn,
             QStringLiteral("lost the connection to Discord: ") + socket->errorText());
        return;
    case DiscordIpcSocket::Read::TooLong:
        lose(DiscordLogLevel::Warn,
             QStringLiteral("Discord sent a message longer than %1 bytes; connection dropped")
                     .arg(DiscordIpcSocket::maxPayload));
        return;
    }
}

void DiscordSocketCore::handle(const DiscordIpcFrame &frame)
{
    // An opcode outside these cases, and a Handshake from Discord, reaches the drop after the
    // switch.
    switch (static_cast<DiscordIpcOpcode>(frame.opcode)) {
    case DiscordIpcOpcode::Frame:
        handle(DiscordIpcMessages::read(frame.payload));
        return;
    case DiscordIpcOpcode::Ping:
        // Pings count against the unasked budget; once over it the connection is already lost and
        // no Pong goes out.
        if (withinBudget())
            sendFrame(DiscordIpcOpcode::Pong, frame.payload);
        return;
    case DiscordIpcOpcode::Pong:
        // Pongs are only counted.
        withinBudget();
        return;
    case DiscordIpcOpcode::Close: {
        int code = 0;
        QString message;
        // A close frame whose payload cannot be read still ends the connection, with the generic
        // reason.
        if (!DiscordIpcMessages::readClose(frame.payload, code, message)) {
            lose(DiscordLogLevel::Warn, QStringLiteral("Discord closed the connection"));
            return;
        }
        const QString why =
                QStringLiteral("Discord closed the connection: %1 %2").arg(code).arg(message);
        if (code != unknownApplication) {
            lose(DiscordLogLevel::Warn, why);
            return;
        }
        // Nothing changes that until the configuration does: said once,
        // tried again seldom.
        lose(DiscordLogLevel::Error, refusalTold ? QString() : why, timing.lastRetryMs);
        refusalTold = true;
        return;
    }
    case DiscordIpcOpcode::Handshake:
        break;
    }
    lose(DiscordLogLevel::Warn,
         QStringLiteral("Discord sent a frame of opcode %1; connection dropped").arg(frame.opcode));
}

void DiscordSocketCore::handle(const DiscordIpcMessage &message)
{
    using Kind = DiscordIpcMessage::Kind;
    // Answers, and a READY during the handshake, bypass the budget; a message that is not JSON
    // drops the connection at once.
    switch (message.kind) {
    case Kind::NotJson:
        lose(DiscordLogLevel::Warn,
             QStringLiteral("Discord sent a message that is not JSON (%1); connection dropped")
                     .arg(message.problem));
        return;
    case Kind::Answer:
        answer(message);
        return;
    case Kind::Ready:
        if (phase == Phase::Handshaking) {
            becomeReady(message.user);
            return;
        }
        break;
    default:
        break;
    }

    // Everything else Discord sends on its own is counted; over the budget the connection is gone
    // and the message is dropped.
    if (!withinBudget())
        return;
    switch (message.kind) {
    case Kind::Malformed:
        log(DiscordLogLevel::Warn,
            QStringLiteral("skipped a message of Discord's of the wrong shape (%1: %2)")
                    .arg(message.name, message.problem));
        return;
    case Kind::Unknown:
        log(DiscordLogLevel::Warn,
            QStringLiteral("skipped a message of Discord's that is not used: ") + message.name);
        return;
    case Kind::Ready:
        log(DiscordLogLevel::Warn, QStringLiteral("skipped a second READY of Discord's"));
        return;
    case Kind::ErrorEvent:
        log(DiscordLogLevel::Warn,
            QStringLiteral("Discord reports an error: %1 %2")
                    .arg(message.code)
                    .arg(message.message));
        return;
    case Kind::Join:
        // A join secret comes from another user: a lobby code as a link
        // carries one, or nothing is joined. It is not logged: it opens the
        // host's lobby.
        if (!LobbyLink::isLobbyCode(QString::fromUtf8(message.secret))) {
            log(DiscordLogLevel::Warn,
                QStringLiteral("refused a join through Discord: its secret is no lobby code"));
            return;
        }
        deliver(&DiscordSocketCore::joinHandler, message.secret);
        return;
    case Kind::JoinRequest:
        // Handlers get their arguments only at the next run, through later().
        deliver(&DiscordSocketCore::joinRequestHandler, message.user);
        return;
    case Kind::Spectate:
        deliver(&DiscordSocketCore::spectateHandler, message.secret);
        return;
    case Kind::Answer:
    case Kind::NotJson:
        return;
    }
}

void DiscordSocketCore::becomeReady(const DiscordUser &readyUser)
{
    // readySince lets lose() tell a connection that stayed up from one that failed soon.
    phase = Phase::Ready;
    user = readyUser;
    readySince.start();
    refusalTold = false;
    log(DiscordLogLevel::Info,
        QStringLiteral("Discord is ready for ") + QString::fromUtf8(readyUser.userName));

    // Phase is Ready already, so these subscriptions go out at once, ahead of the requests made
    // during the handshake.
    const QStringList events = subscribed;
    for (const QString &event : events) {
        request(
                [&event](const QString &nonce) {
                    return DiscordIpcMessages::subscribe(event, nonce);
                },
                {});
    }
    bool activitySent = false;
    // Waiting requests go out in the order they were made, their deadlines still counting from
    // when they were made.
    const QList<Request> made = std::exchange(waiting, {});
    for (const Request &r : made) {
        activitySent = activitySent || r.setsActivity;
        sendNow(r);
    }
    // A new connection shows nothing: what was shown before comes again.
    if (!activitySent && shown) {
        // A copy, taken before request builds the payload; shown is empty after clearActivity, so
        // a clear is not undone.
        const DiscordActivity activity = *shown;
        request(
                [&activity](const QString &nonce) {
                    return DiscordIpcMessages::setActivity(QCoreApplication::applicationPid(),
                                                           &activity, nonce);
                },
                {}, true);
    }
    // A send above can lose the connection; the user update handler is queued only if it did not.
    if (phase == Phase::Ready)
        later([this] {
            if (userUpdateHandler)
                userUpdateHandler();
        });
}

void DiscordSocketCore::answer(const DiscordIpcMessage &message)
{
    // Only requests in flight are matched, by nonce; waiting ones have not been sent.
    for (qsizetype i = 0; i < inFlight.size(); ++i) {
        if (inFlight.at(i).nonce != message.nonce)
            continue;
        const Request answered = inFlight.takeAt(i);
        if (message.failed)
            log(DiscordLogLevel::Warn,
                QStringLiteral("Discord refused %1: %2 %3")
                        .arg(message.name)
                        .arg(message.code)
                        .arg(message.message));
        // A refusal by Discord completes as Failed, any other answer with the nonce as Ok.
        complete(answered.done, message.failed ? DiscordResult::Failed : DiscordResult::Ok);
        return;
    }
    // An answer that came after its request gave up, or to nothing asked.
    if (withinBudget())
        log(DiscordLogLevel::Debug,
            QStringLiteral("an answer of Discord's to no open request: ") + message.name);
}

void DiscordSocketCore::lose(DiscordLogLevel level, const QString &why, int retryMs)
{
    // Taken before the state is reset: only a connection that stayed Ready for steadyMs resets the
    // doubling delay.
    const bool steady = phase == Phase::Ready && readySince.elapsed() >= timing.steadyMs;
    const bool hadSocket = socket != nullptr;
    socket.reset();
    phase = Phase::Away;
    user.reset();
    if (!why.isEmpty())
        log(level, why);
    for (const Request &r : std::exchange(waiting, {}))
        complete(r.done, DiscordResult::NotRunning);
    for (const Request &r : std::exchange(inFlight, {}))
        complete(r.done, DiscordResult::NotRunning);
    // A lose() with no socket, such as a second one, still fails what is open but schedules no
    // retry.
    if (!hadSocket)
        return;
    // After a steady session the doubling starts again from firstRetryMs.
    if (steady)
        failedAttempts = 0;
    scheduleRetry(retryMs);
}

bool DiscordSocketCore::sendFrame(DiscordIpcOpcode opcode, const QByteArray &payload)
{
    if (!socket)
        return false;
    if (socket->send(opcode, payload))
        return true;
    // A failed send ends the connection here; the caller sees only false.
    lose(DiscordLogLevel::Warn,
         QStringLiteral("lost the connection to Discord: ") + socket->errorText());
    return false;
}

void DiscordSocketCore::request(const std::function<QByteArray(const QString &nonce)> &payload,
                                Completion done, bool setsActivity)
{
    // Away fails at once with NotRunning, queued like every completion.
    if (phase == Phase::Away) {
        complete(done, DiscordResult::NotRunning);
        return;
    }
    // Waiting and in-flight requests count together against the cap; over it the request fails
    // before a nonce is taken.
    if (waiting.size() + inFlight.size() >= maxOpenRequests) {
        complete(done, DiscordResult::Failed);
        return;
    }
    // The payload is built now, with its nonce, so the lambda's captures need to live only for
    // this call.
    const QString nonce = nextNonce();
    // The deadline starts now, so a request held through the handshake has less time left once it
    // is sent.
    Request made {nonce, payload(nonce), std::move(done), QDeadlineTimer(timing.answerMs),
                  setsActivity};
    if (phase == Phase::Handshaking)
        waiting.append(std::move(made));
    else
        sendNow(std::move(made));
}

void DiscordSocketCore::sendNow(Request request)
{
    if (!socket) {
        complete(request.done, DiscordResult::NotRunning);
        return;
    }
    const QByteArray payload = request.payload;
    // In flight first: a write that fails ends the connection, which fails
    // it with the others.
    inFlight.append(std::move(request));
    sendFrame(DiscordIpcOpcode::Frame, payload);
}

void DiscordSocketCore::subscribe(const QString &event)
{
    // Each event is kept once; becomeReady subscribes to all of them on every new connection, and
    // before that nothing is sent for it.
    if (subscribed.contains(event))
        return;
    subscribed.append(event);
    if (phase == Phase::Ready)
        request(
                [&event](const QString &nonce) {
                    return DiscordIpcMessages::subscribe(event, nonce);
                },
                {});
}

void DiscordSocketCore::expireRequests()
{
    for (QList<Request> *list : {&waiting, &inFlight}) {
        // The index advances only past requests that stay, as takeAt moves the next one into
        // place.
        for (qsizetype i = 0; i < list->size();) {
            if (!list->at(i).deadline.hasExpired()) {
                ++i;
                continue;
            }
            const Request expired = list->takeAt(i);
            // A request without a completion gets this debug line, as complete() does nothing for
            // it.
            if (!expired.done)
                log(DiscordLogLevel::Debug, QStringLiteral("Discord did not answer a request"));
            complete(expired.done, DiscordResult::NoAnswer);
        }
    }
}

bool DiscordSocketCore::withinBudget()
{
    // A fixed one-second window: the count restarts when the window ends, not one second after
    // each message.
    if (budgetWindow.hasExpired()) {
        budgetWindow = QDeadlineTimer(1000);
        unasked = 0;
    }
    // With maxUnaskedPerSecond n, the nth message in a window passes and message n+1 drops the
    // connection.
    if (++unasked <= maxUnaskedPerSecond)
        return true;
    lose(DiscordLogLevel::Warn,
         QStringLiteral("Discord sent more than %1 messages a second unasked; connection dropped")
                 .arg(maxUnaskedPerSecond));
    return false;
}

QString DiscordSocketCore::nextNonce()
{
    // Increasing decimal numbers from 1, not reused across reconnections of the same core.
    return QString::number(++nonces);
}

template<typename Handler, typename Argument>
void DiscordSocketCore::deliver(Handler DiscordSocketCore::*handler, const Argument &argument)
{
    // Checked now and again when the call runs, so an unset handler queues nothing; the lambda
    // holds its own copy of the argument.
    if (this->*handler)
        later([this, handler, argument] {
            if (this->*handler)
                (this->*handler)(argument);
        });
}

void DiscordSocketCore::later(std::function<void()> call)
{
    due.append(std::move(call));
}

void DiscordSocketCore::complete(const Completion &done, DiscordResult result)
{
    // An empty completion queues nothing.
    if (done)
        later([done, result] { done(result); });
}

void DiscordSocketCore::log(DiscordLogLevel level, const QString &text)
{
    // The text is converted now, but hook and level are read when the call runs, so lines logged
    // before setLogHook reach a hook set before the next runCallbacks; a level passes when its
    // number is at most logLevel's.
    later([this, level, message = text.toUtf8()] {
        if (logHook && static_cast<int>(level) <= static_cast<int>(logLevel))
            logHook(level, message);
    });
}

DiscordResult DiscordSocketCore::peerId(quint64 &id)
{
    // There is no peer here: always 0 and Ok.
    id = 0;
    return DiscordResult::Ok;
}

DiscordResult DiscordSocketCore::flushNetwork()
{
    if (socket && !socket->flush())
        lose(DiscordLogLevel::Warn,
             QStringLiteral("lost the connection to Discord: ") + socket->errorText());
    return DiscordResult::Ok;
}

DiscordResult DiscordSocketCore::flushLobbyNetwork()
{
    // Nothing to flush: this core has no lobby network.
    return DiscordResult::Ok;
}

DiscordResult DiscordSocketCore::currentUser(DiscordUser &known)
{
    // NotFound until READY, and again after a connection is lost.
    if (!user)
        return DiscordResult::NotFound;
    known = *user;
    return DiscordResult::Ok;
}

DiscordResult DiscordSocketCore::subscribeCurrentUserUpdate(UserUpdateHandler handler)
{
    userUpdateHandler = std::move(handler);
    return DiscordResult::Ok;
}

DiscordResult DiscordSocketCore::registerCommand(const char *command)
{
    if (!command || !*command)
        return DiscordResult::InvalidArgument;
    // For application id 123 the scheme is discord-123.
    const SchemeHandlerEntry entry(QStringLiteral("discord-") + QString::number(applicationId),
                                   QStringLiteral("LUMO"), QString::fromUtf8(command));
    // Both writes are attempted even when the first fails; Ok needs both.
    const bool desktopEntry = entry.writeDesktopEntry();
    const bool association = entry.writeDefaultAssociation();
    return desktopEntry && association ? DiscordResult::Ok : DiscordResult::Failed;
}

DiscordResult DiscordSocketCore::updateActivity(const DiscordActivity &activity, Completion done)
{
    // Remembered before the request, so even while Away, where the request fails with NotRunning,
    // it is shown again at the next READY.
    shown = activity;
    request(
            [&activity](const QString &nonce) {
                return DiscordIpcMessages::setActivity(QCoreApplication::applicationPid(),
                                                       &activity, nonce);
            },
            std::move(done), true);
    return DiscordResult::Ok;
}

DiscordResult DiscordSocketCore::clearActivity(Completion done)
{
    // Forgotten, so a later connection does not show it again.
    shown.reset();
    request(
            [](const QString &nonce) {
                return DiscordIpcMessages::setActivity(QCoreApplication::applicationPid(), nullptr,
                                                       nonce);
            },
            std::move(done), true);
    return DiscordResult::Ok;
}

DiscordResult DiscordSocketCore::sendRequestReply(quint64 userId, DiscordJoinReply reply,
                                                  Completion done)
{
    if (reply == DiscordJoinReply::Ignore) {
        // Ignoring sends nothing: the request stays open in Discord.
        complete(done, DiscordResult::Ok);
        return DiscordResult::Ok;
    }
    request(
            [userId, reply](const QString &nonce) {
                return DiscordIpcMessages::joinReply(userId, reply, nonce);
            },
            std::move(done));
    return DiscordResult::Ok;
}

DiscordResult DiscordSocketCore::subscribeActivityJoinRequest(JoinRequestHandler handler)
{
    joinRequestHandler = std::move(handler);
    // Subscribed in Discord now if ready, otherwise at the next READY.
    subscribe(QStringLiteral("ACTIVITY_JOIN_REQUEST"));
    return DiscordResult::Ok;
}

DiscordResult DiscordSocketCore::subscribeActivityJoin(JoinHandler handler)
{
    joinHandler = std::move(handler);
    subscribe(QStringLiteral("ACTIVITY_JOIN"));
    return DiscordResult::Ok;
}

DiscordResult DiscordSocketCore::subscribeActivityInvite(InviteHandler)
{
    // Invites reach no handler of the presence: nothing to ask Discord for.
    return DiscordResult::Ok;
}

DiscordResult DiscordSocketCore::subscribeActivitySpectate(SpectateHandler handler)
{
    spectateHandler = std::move(handler);
    subscribe(QStringLiteral("ACTIVITY_SPECTATE"));
    return DiscordResult::Ok;
}

} // namespace Lumo
