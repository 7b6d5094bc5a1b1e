#pragma once

#include "discordactivity.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>

namespace Lumo {

// What a Discord operation reports. Only Ok is relied on; every other value
// is logged as its number.
enum class DiscordResult : int {
    Ok = 0,
    NotRunning = 1, // no Discord client to talk to
    NotFound = 2, // for example the current user is not known yet
    InvalidArgument = 3,
    Failed = 4,
    NoAnswer = 5, // Discord did not answer a request in time
};

// Severity of a line from Discord's own log; a smaller number is more severe.
enum class DiscordLogLevel : int {
    Error = 1,
    Warn = 2,
    Info = 3,
    Debug = 4,
};

// The answer to another user's request to join the local user's party.
enum class DiscordJoinReply : int {
    No = 0,
    Yes = 1,
    Ignore = 2,
};

// A Discord user as Discord names it (UTF-8).
struct DiscordUser final
{
    quint64 id = 0;
    QByteArray userName;
};

// One running Discord instance, the part of Discord the presence talks to.
// Deleting it ends the instance. It is not thread-safe: all calls, and so all
// handlers, belong to one thread. Handlers given to it, event handlers and
// completion handlers alike, run only inside runCallbacks(), never inside the
// call that hands them over.
class DiscordCore
{
public:
    using LogHook = std::function<void(DiscordLogLevel level, const QByteArray &message)>;
    using Completion = std::function<void(DiscordResult result)>;
    using UserUpdateHandler = std::function<void()>;
    using JoinRequestHandler = std::function<void(const DiscordUser &requester)>;
    using JoinHandler = std::function<void(const QByteArray &joinSecret)>;
    using InviteHandler = std::function<void(const DiscordUser &sender)>;
    using SpectateHandler = std::function<void(const QByteArray &spectateSecret)>;

    virtual ~DiscordCore() = default;

    // Log lines of level minLevel and more severe go to hook.
    virtual DiscordResult setLogHook(DiscordLogLevel minLevel, LogHook hook) = 0;
    // Delivers the events and completions that are due, in the calling thread.
    virtual DiscordResult runCallbacks() = 0;

    virtual DiscordResult peerId(quint64 &id) = 0;
    virtual DiscordResult flushNetwork() = 0;
    virtual DiscordResult flushLobbyNetwork() = 0;

    virtual DiscordResult currentUser(DiscordUser &user) = 0;
    virtual DiscordResult subscribeCurrentUserUpdate(UserUpdateHandler handler) = 0;

    // command: a zero-terminated UTF-8 text that Discord runs to start the
    // program when the user joins through Discord.
    virtual DiscordResult registerCommand(const char *command) = 0;
    // The three requests below answer through their completion handler.
    virtual DiscordResult updateActivity(const DiscordActivity &activity, Completion done) = 0;
    virtual DiscordResult clearActivity(Completion done) = 0;
    virtual DiscordResult sendRequestReply(quint64 userId, DiscordJoinReply reply,
                                           Completion done) = 0;

    virtual DiscordResult subscribeActivityJoinRequest(JoinRequestHandler handler) = 0;
    virtual DiscordResult subscribeActivityJoin(JoinHandler handler) = 0;
    virtual DiscordResult subscribeActivityInvite(InviteHandler handler) = 0;
    virtual DiscordResult subscribeActivitySpectate(SpectateHandler handler) = 0;
};

} // namespace Lumo
