/*
 * Keeps Discord rich presence in step with the hunt from a timer on the Discord thread. The
 * setters only store pending values. Each tick of update() runs the core's queued callbacks, sends
 * a new activity when a pending value differs from the one last applied, and flushes the
 * connection. While no core exists, every tick tries setup() again without reporting; the
 * constructor makes the first attempt, which does report. Join requests from other users are
 * answered from the settings, and accepted joins come out as onInviteAccepted with their secret.
 */
#include "discordmanager.h"

#include "configuration.h"
#include "discordtext.h"
#include "discordsocketbackend.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QSettings>
#include <QStringList>
#include <QTimer>

namespace Lumo {

namespace {

// The update timer's interval: twenty ticks a second.
constexpr int tickMs = 50;
// The upper bound shown next to the party's current size, as in 3 of 30.
constexpr int partyMaxSize = 30;

// Logs carry the enum's integer value, so a result reads as its number.
QString resultNumber(DiscordResult result)
{
    return QString::number(static_cast<int>(result));
}

// An id that is not a whole unsigned number, the empty setting included, gives 0, which the socket
// backend takes as no id at all.
quint64 configuredApplicationId()
{
    bool ok = false;
    const quint64 id = Configuration::instance().discordAppId.toULongLong(&ok);
    return ok ? id : 0;
}

} // namespace

DiscordManager::DiscordManager(QObject *parent)
    : DiscordManager(parent, std::make_unique<DiscordSocketBackend>())
{ }

DiscordManager::DiscordManager(QObject *parent, std::unique_ptr<DiscordBackend> backend)
    : QObject(parent)
    , backend(std::move(backend))
    , applicationId(configuredApplicationId())
    , updateTimer(new QTimer(this))
    , settings(new QSettings(this))
{
    connect(updateTimer, &QTimer::timeout, this, &DiscordManager::update);
    // This attempt, made in the owner's thread, is the only one that logs and signals a failure;
    // later attempts come from update().
    setup(true);
}

DiscordManager::~DiscordManager() = default;

DiscordManager::LaunchCommand DiscordManager::launchCommand(const QString &programPath)
{
    // Zero-filled, so every byte after the copied text is a terminator.
    LaunchCommand field {};
    // One byte stays zero, so the field is always terminated.
    const QByteArray bytes = discordText(QDir::toNativeSeparators(programPath), field.size() - 1);
    std::copy(bytes.cbegin(), bytes.cend(), field.begin());
    return field;
}

void DiscordManager::setup(bool reportFailure)
{
    // core is assigned only on success, so a failure leaves it empty and the next tick of update()
    // tries again.
    std::unique_ptr<DiscordCore> created;
    const DiscordResult result =
            backend->create(applicationId, DiscordCreateFlags::NoRequireDiscord, created);
    if (result != DiscordResult::Ok || !created) {
        if (reportFailure) {
            qCritical().noquote()
                    << QStringLiteral("Discord Manager: Failed to instantiate discord core! (err ")
                            + resultNumber(result) + QLatin1Char(')');
            emit failed(QStringLiteral("Failed to connect to Discord"));
        }
        return;
    }
    core = std::move(created);

    // The hook takes every level from Debug on; logHook drops Info and Debug itself.
    core->setLogHook(DiscordLogLevel::Debug,
                     [this](DiscordLogLevel level, const QByteArray &msg) { logHook(level, msg); });

    // peerId's result is not checked: peer stays 0 if it fails, and 0 is emitted then.
    quint64 peer = 0;
    core->peerId(peer);
    emit onPeerIdChange(QString::number(peer));

    // This can fail before Discord has said who is logged in; the name then comes through
    // currentUserUpdated once the user update handler runs.
    const DiscordResult userResult = core->currentUser(user);
    // Built here but registered only in currentUserUpdated, once a user is known.
    launchCommand_ = launchCommand(QCoreApplication::applicationFilePath());
    if (userResult == DiscordResult::Ok)
        emit onUserConnected(QString::fromUtf8(user.userName));

    core->subscribeCurrentUserUpdate([this] { currentUserUpdated(); });

    // Decided once: a later change of these settings does not subscribe or
    // unsubscribe the join handlers.
    if (settings->value(QStringLiteral("discord_features"), true).toBool()
        && settings->value(QStringLiteral("discord_networking"), true).toBool()) {
        core->subscribeActivityJoinRequest(
                [this](const DiscordUser &requester) { joinRequested(requester); });
        core->subscribeActivityJoin([this](const QByteArray &secret) {
            emit onInviteAccepted(QString::fromUtf8(secret));
        });
        // Invite and spectate get empty handlers: what Discord delivers for them goes nowhere.
        core->subscribeActivityInvite([](const DiscordUser &) {});
        core->subscribeActivitySpectate([](const QByteArray &) {});
    }
}

// Info and Debug are dropped, Warn goes to qWarning, and every other level, Error included, to
// qCritical.
void DiscordManager::logHook(DiscordLogLevel level, const QByteArray &message)
{
    if (level == DiscordLogLevel::Info || level == DiscordLogLevel::Debug)
        return;
    const QString line = QStringLiteral("Discord Manager: LogHook(")
            + QString::number(static_cast<int>(level)) + QStringLiteral("): ")
            + QString::fromUtf8(message);
    if (level == DiscordLogLevel::Warn)
        qWarning().noquote() << line;
    else
        qCritical().noquote() << line;
}

// Runs from the core's user update handler: refreshes the stored user, emits the name again and
// tries to register the launch command until one registration succeeds.
void DiscordManager::currentUserUpdated()
{
    const DiscordResult result = core->currentUser(user);
    if (result != DiscordResult::Ok) {
        qWarning().noquote() << QStringLiteral("Discord Manager: Current User Update failed ")
                        + resultNumber(result);
        return;
    }
    emit onUserConnected(QString::fromUtf8(user.userName));

    if (commandRegistered)
        return;
    const DiscordResult registered = core->registerCommand(launchCommand_.data());
    if (registered != DiscordResult::Ok) {
        // Tried again at the next user update.
        qWarning().noquote() << QStringLiteral("Discord Manager: Failed to register result ")
                        + resultNumber(registered);
        return;
    }
    commandRegistered = true;
}

void DiscordManager::joinRequested(const DiscordUser &requester)
{
    // Joins through Discord are refused unless discord_activity_join is set, which defaults to
    // false. With it set, a request is accepted while an own lobby code exists and answered with
    // Ignore while the code is empty; hosting_ is not consulted.
    DiscordJoinReply reply = DiscordJoinReply::No;
    if (settings->value(QStringLiteral("discord_activity_join"), false).toBool())
        reply = lobbyCode_.isEmpty() ? DiscordJoinReply::Ignore : DiscordJoinReply::Yes;

    core->sendRequestReply(
            requester.id, reply, [reply](DiscordResult result) {
                if (result == DiscordResult::Ok)
                    return;
                QString what;
                switch (reply) {
                case DiscordJoinReply::No:
                    what = QStringLiteral("reject");
                    break;
                case DiscordJoinReply::Yes:
                    what = QStringLiteral("accept");
                    break;
                case DiscordJoinReply::Ignore:
                    what = QStringLiteral("ignore");
                    break;
                }
                qWarning().noquote()
                        << QStringLiteral("Discord Manager: Failed to %1 join request: ").arg(what)
                                + resultNumber(result);
            });
}

// Read at every tick; both default to true, so with no such settings the presence is shown.
bool DiscordManager::presenceEnabled() const
{
    return settings->value(QStringLiteral("discord_features"), true).toBool()
            && settings->value(QStringLiteral("discord_activity"), true).toBool();
}

void DiscordManager::start()
{
    // The atomic flag makes a second start() a no-op, while stop() always stops the timer.
    if (running.load())
        return;
    updateTimer->start(tickMs);
    running.store(true);
}

void DiscordManager::stop()
{
    updateTimer->stop();
    running.store(false);
}

void DiscordManager::update()
{
    // With no core, each tick tries creation quietly; the socket backend itself limits how often
    // it really looks for Discord.
    if (!core) {
        setup(false);
        if (!core)
            return;
    }

    // Runs first, so user updates, joins and completions queued since the last tick are handled
    // before the activity is compared.
    core->runCallbacks();

    // The party id changes only together with the own lobby code. The joined
    // code is a client's party: a client that leaves one host for another
    // keeps its hosting flag, and a tick between the end of the old run and
    // the new join would otherwise leave the old host's party on show.
    const bool changed = pendingDetails != appliedDetails || pendingState != appliedState
            || pendingSquad != appliedSquad || pendingPartySize != appliedPartySize
            || lobbyCode_ != appliedLobbyCode || hosting_ != appliedHosting
            || (!hosting_ && joinedLobbyCode_ != appliedJoinedLobbyCode);
    // activitySent forces one activity on the first tick with a core even when every value still
    // equals its start; after that only a change sends one, and nothing is sent while presence is
    // off in the settings.
    if (presenceEnabled() && (!activitySent || changed))
        updateActivity();

    // Flushed after updateActivity, so an activity queued this tick is written in the same tick.
    core->flushNetwork();
    core->flushLobbyNetwork();
}

void DiscordManager::updateActivity()
{
    if (!core)
        return;

    // The applied values are taken before the activity is built, so the next tick compares against
    // exactly what was sent, even if the send fails.
    appliedDetails = pendingDetails;
    appliedState = pendingState;
    appliedSquad = pendingSquad;
    appliedPartySize = pendingPartySize;
    appliedLobbyCode = lobbyCode_;
    appliedJoinedLobbyCode = joinedLobbyCode_;
    appliedHosting = hosting_;

    DiscordActivity activity;
    activity.setDetails(appliedDetails);
    activity.setLargeImage(QStringLiteral("logo"));
    activity.setLargeText(appliedSquad);
    // An empty limbs line still gives a state: two blanks.
    activity.setState(appliedState.isEmpty() ? QStringLiteral("  ") : appliedState);
    // Hosting with a code offers partyId and the whole code as join secret; hosting without a code
    // shows no party; a client shows the joined code as party id without a secret.
    if (appliedHosting && !appliedLobbyCode.isEmpty()) {
        activity.setParty(partyId, appliedPartySize, partyMaxSize);
        activity.setJoinSecret(appliedLobbyCode);
    } else if (!appliedHosting) {
        activity.setParty(joinedLobbyCode_, appliedPartySize, partyMaxSize);
    }

    core->updateActivity(activity, [](DiscordResult result) {
        if (result != DiscordResult::Ok)
            qWarning().noquote() << QStringLiteral("Discord Manager: Activity update failed ")
                            + resultNumber(result);
    });
    activitySent = true;
}

void DiscordManager::clearActivity()
{
    // Forgotten also while Discord is away: a run that ended meanwhile must
    // not be shown once Discord is there, whose first activity then shows
    // the state as it is by then.
    pendingDetails.clear();
    pendingState.clear();
    pendingSquad.clear();
    appliedDetails.clear();
    appliedState.clear();
    appliedSquad.clear();
    // 1 is the start size, so a cleared size compares equal to a fresh one.
    pendingPartySize = 1;
    appliedPartySize = 1;
    // So that the next tick offers the party again while a lobby code is set.
    appliedLobbyCode.clear();
    // With appliedHosting true and the applied code empty, a set lobby code or a false hosting
    // flag differs at the next tick and brings the party back; hosting with no code does not, so
    // the cleared state stays.
    appliedHosting = true;

    if (!core)
        return;
    core->clearActivity([](DiscordResult result) {
        if (result != DiscordResult::Ok)
            qCritical().noquote() << QStringLiteral("Discord Manager: Activity clear failed");
    });
}

void DiscordManager::setActivityDetails(QString newActivityDetails)
{
    // Stored only; the next tick of update() sends it if it differs from the applied value.
    pendingDetails = newActivityDetails;
}

void DiscordManager::setActivityState(QString newActivityState)
{
    pendingState = newActivityState;
}

void DiscordManager::setSquadString(QString msg)
{
    pendingSquad = msg;
}

void DiscordManager::setLobbyCode(const QString &code)
{
    lobbyCode_ = code;
    // Keeping empty parts, "abc:def" gives two parts and party id "abc", while the join secret
    // stays the whole code. One part or three, as in "abc" or "a:b:c", keeps the whole code as
    // party id and logs it; an empty code also splits into one empty part and takes that path.
    const QStringList parts = code.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() == 2) {
        partyId = parts.first();
        return;
    }
    partyId = code;
    qWarning().noquote() << QStringLiteral("Discord Manager: invalid lobby ID: ") + code;
}

void DiscordManager::setJoinedLobbyCode(const QString &code)
{
    joinedLobbyCode_ = code;
}

void DiscordManager::setHosting(bool value)
{
    hosting_ = value;
}

} // namespace Lumo
