/*
 * Provides a scripted Discord backend for lobby tests. create() hands out a Core whose methods all
 * forward into the one FakeDiscordBackend, so scripted results, subscribed handlers and the record
 * live in the fake and outlive any one Core. Plain calls take their result from resultOf and are
 * recorded at once. Requests and fired events go onto the due queue, which runCallbacks drains:
 * each entry is bound under the mutex to the handler of that moment and called after the mutex is
 * released. Destroying a Core clears every handler and the queue. Tests read the record through
 * calls(), waitUntil() and the static helpers.
 */
#pragma once

#include "discordbackend.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QWaitCondition>

#include <functional>

namespace LumoTest {

using Lumo::DiscordActivity;
using Lumo::DiscordCore;
using Lumo::DiscordLogLevel;
using Lumo::DiscordResult;
using Lumo::DiscordUser;

// One thing that happened at the fake: an operation called by the code under
// test ("create", "runCallbacks", "updateActivity", ...), a handler or
// completion run inside runCallbacks ("deliver", with what as first argument)
// or an event dropped because nothing was subscribed to it ("drop"), or a
// test's own mark.
struct DiscordCall
{
    QString op;
    // Arguments in the order the operation gave them; for "deliver" and "drop" entries the event
    // or request name comes first, followed by its own arguments.
    QVariantList args;
    DiscordActivity activity; // for updateActivity
};

using DiscordCalls = QList<DiscordCall>;

// A scriptable stand-in for Discord. Every call is recorded in order; events
// fired by a test and the completions of requests are queued and run only
// inside the next runCallbacks, in the thread that calls it, as Discord does.
// Scripting and reading the record are safe from any thread; waitUntil()
// blocks the caller until the record satisfies a condition.
class FakeDiscordBackend final : public Lumo::DiscordBackend
{
public:
    // Operations without a scripted result succeed; currentUser reports
    // NotFound while no user is known.
    void setResult(const QString &op, DiscordResult result)
    {
        QMutexLocker lock(&mutex);
        // A later setResult for the same op replaces the earlier value, which then holds for every
        // call until changed again.
        results.insert(op, result);
    }
    // The next `times` calls of op give result, before any setResult value.
    void failNext(const QString &op, DiscordResult result, int times = 1)
    {
        QMutexLocker lock(&mutex);
        // Each failure is queued on its own, so times = 3 makes the next three calls fail in turn
        // before results applies again; a times of zero or less queues nothing.
        for (int i = 0; i < times; ++i)
            oneShot[op].append(result);
    }
    void setPeerId(quint64 id)
    {
        QMutexLocker lock(&mutex);
        peer = id;
    }
    void setUser(const DiscordUser &u)
    {
        QMutexLocker lock(&mutex);
        // Nothing in the fake sets userKnown back to false, so once set, currentUser keeps
        // reporting a user, even across destroyed Cores.
        user = u;
        userKnown = true;
    }

    void fireLog(DiscordLogLevel level, const QByteArray &message)
    {
        // The level filter and the hook are looked up when runCallbacks reaches the event, not
        // when it is fired, so a hook set between firing and running still receives it.
        queueEvent(QStringLiteral("log"), {static_cast<int>(level), message}, [=, this] {
            // A message is dropped when no hook is set or when its level converts to a larger
            // integer than logMinLevel.
            if (!logHook || static_cast<int>(level) > static_cast<int>(logMinLevel))
                return std::function<void()>();
            // The closure holds its own copy of the hook, so it can run after the mutex is
            // released even if setLogHook replaces the hook meanwhile.
            return std::function<void()>([h = logHook, level, message] { h(level, message); });
        });
    }
    void fireCurrentUserUpdate()
    {
        // Goes through bind, so while no handler is subscribed the event is recorded as "drop"
        // instead of "deliver".
        queueEvent(QStringLiteral("currentUserUpdate"), {},
                   [this] { return bind(userUpdateHandler); });
    }
    void fireJoinRequest(const DiscordUser &requester)
    {
        // Only the requester's id and user name go into the record, while the handler is given the
        // whole DiscordUser.
        queueEvent(QStringLiteral("joinRequest"), {requester.id, requester.userName},
                   [=, this] { return bind(joinRequestHandler, requester); });
    }
    void fireJoin(const QByteArray &secret)
    {
        queueEvent(QStringLiteral("join"), {secret},
                   [=, this] { return bind(joinHandler, secret); });
    }
    void fireInvite(const DiscordUser &sender)
    {
        queueEvent(QStringLiteral("invite"), {sender.id},
                   [=, this] { return bind(inviteHandler, sender); });
    }
    void fireSpectate(const QByteArray &secret)
    {
        queueEvent(QStringLiteral("spectate"), {secret},
                   [=, this] { return bind(spectateHandler, secret); });
    }

    // Gives tests an index to pass as after, e.g. ofOp(calls(), "mark").last(), so that later
    // counts look only past that point.
    void mark(int id) { record(QStringLiteral("mark"), {id}); }

    DiscordCalls calls() const
    {
        QMutexLocker lock(&mutex);
        // Returns a copy, so the caller can read it while other threads keep appending.
        return log;
    }
    bool waitUntil(const std::function<bool(const DiscordCalls &)> &done,
                   int timeoutMs = 30000) const
    {
        QDeadlineTimer deadline(timeoutMs);
        QMutexLocker lock(&mutex);
        while (!done(log)) {
            // wait releases the mutex while sleeping and is woken by the wakeAll in recordLocked.
            // On timeout the condition is checked once more, so a change that arrived together
            // with the timeout still counts.
            if (!changed.wait(&mutex, deadline))
                return done(log);
        }
        return true;
    }

    // Reading the record.
    static int count(const DiscordCalls &calls, const QString &op, int after = -1)
    {
        return int(ofOp(calls, op, after).size());
    }
    static QList<int> ofOp(const DiscordCalls &calls, const QString &op, int after = -1)
    {
        QList<int> at;
        // Starts just past after, so the default -1 scans the whole record and passing an index
        // from an earlier search looks only at later entries.
        for (int i = after + 1; i < calls.size(); ++i) {
            if (calls.at(i).op == op)
                at.append(i);
        }
        return at;
    }
    // Index of the first delivery or drop of what after the given index, or -1.
    static int handled(const DiscordCalls &calls, const QString &what, int after = -1)
    {
        for (int i = after + 1; i < calls.size(); ++i) {
            const DiscordCall &c = calls.at(i);
            // Matches on the first argument, which runCallbacks sets to the event or request name.
            if ((c.op == QLatin1String("deliver") || c.op == QLatin1String("drop"))
                && c.args.value(0).toString() == what)
                return i;
        }
        return -1;
    }
    // A tick ends with the lobby flush.
    static int ticks(const DiscordCalls &calls, int after = -1)
    {
        return count(calls, QStringLiteral("flushLobbyNetwork"), after);
    }

    DiscordResult create(quint64 applicationId, Lumo::DiscordCreateFlags flags,
                         std::unique_ptr<DiscordCore> &core) override
    {
        QMutexLocker lock(&mutex);
        // create's result is scripted like any other op; only on Ok does core receive a new Core,
        // otherwise core is left as it was.
        const DiscordResult result = resultOf(QStringLiteral("create"));
        recordLocked(QStringLiteral("create"),
                     {applicationId, static_cast<quint64>(flags), static_cast<int>(result)});
        if (result == DiscordResult::Ok)
            core = std::make_unique<Core>(*this);
        return result;
    }

private:
    // A queued event or completion: bound under the lock to the handler of
    // the moment, run outside it.
    struct Due
    {
        QString what;
        QVariantList args;
        // Called under the mutex; returns the call to make, or an empty function, which
        // runCallbacks records as a drop.
        std::function<std::function<void()>()> bind;
    };

    class Core final : public DiscordCore
    {
    public:
        explicit Core(FakeDiscordBackend &fake)
            : fake(fake)
        { }
        // The Core's end clears every handler and pending entry, so events fired afterwards all
        // become drops.
        ~Core() override { fake.destroyed(); }

        DiscordResult setLogHook(DiscordLogLevel minLevel, LogHook hook) override
        {
            // The reference capture is used only inside subscribe, before this call returns.
            // Subscriptions always report Ok, whatever setResult or failNext say.
            return fake.subscribe(QStringLiteral("setLogHook"), {static_cast<int>(minLevel)}, [&] {
                fake.logMinLevel = minLevel;
                fake.logHook = hook;
            });
        }
        DiscordResult runCallbacks() override { return fake.runCallbacks(); }
        DiscordResult peerId(quint64 &id) override
        {
            QMutexLocker lock(&fake.mutex);
            const DiscordResult r = fake.resultOf(QStringLiteral("peerId"));
            fake.recordLocked(QStringLiteral("peerId"), {static_cast<int>(r)});
            if (r == DiscordResult::Ok)
                id = fake.peer;
            return r;
        }
        DiscordResult flushNetwork() override
        {
            return fake.simple(QStringLiteral("flushNetwork"));
        }
        DiscordResult flushLobbyNetwork() override
        {
            return fake.simple(QStringLiteral("flushLobbyNetwork"));
        }
        DiscordResult currentUser(DiscordUser &user) override
        {
            QMutexLocker lock(&fake.mutex);
            DiscordResult r = fake.resultOf(QStringLiteral("currentUser"));
            // A scripted Ok still becomes NotFound until setUser has been called, while a scripted
            // failure is reported as it is.
            if (r == DiscordResult::Ok && !fake.userKnown)
                r = DiscordResult::NotFound;
            fake.recordLocked(QStringLiteral("currentUser"), {static_cast<int>(r)});
            if (r == DiscordResult::Ok)
                user = fake.user;
            return r;
        }
        DiscordResult subscribeCurrentUserUpdate(UserUpdateHandler handler) override
        {
            return fake.subscribe(QStringLiteral("subscribeCurrentUserUpdate"), {},
                                  [&] { fake.userUpdateHandler = handler; });
        }
        DiscordResult registerCommand(const char *command) override
        {
            QMutexLocker lock(&fake.mutex);
            const DiscordResult r = fake.resultOf(QStringLiteral("registerCommand"));
            fake.recordLocked(QStringLiteral("registerCommand"),
                              {QByteArray(command), static_cast<int>(r)});
            return r;
        }
        DiscordResult updateActivity(const DiscordActivity &activity, Completion done) override
        {
            // The activity is copied into the record, so tests can inspect what was sent.
            return fake.request(QStringLiteral("updateActivity"), {}, done, &activity);
        }
        DiscordResult clearActivity(Completion done) override
        {
            return fake.request(QStringLiteral("clearActivity"), {}, done);
        }
        DiscordResult sendRequestReply(quint64 userId, Lumo::DiscordJoinReply reply,
                                       Completion done) override
        {
            return fake.request(QStringLiteral("sendRequestReply"),
                                {userId, static_cast<int>(reply)}, done);
        }
        DiscordResult subscribeActivityJoinRequest(JoinRequestHandler handler) override
        {
            return fake.subscribe(QStringLiteral("subscribeActivityJoinRequest"), {},
                                  [&] { fake.joinRequestHandler = handler; });
        }
        DiscordResult subscribeActivityJoin(JoinHandler handler) override
        {
            return fake.subscribe(QStringLiteral("subscribeActivityJoin"), {},
                                  [&] { fake.joinHandler = handler; });
        }
        DiscordResult subscribeActivityInvite(InviteHandler handler) override
        {
            return fake.subscribe(QStringLiteral("subscribeActivityInvite"), {},
                                  [&] { fake.inviteHandler = handler; });
        }
        DiscordResult subscribeActivitySpectate(SpectateHandler handler) override
        {
            return fake.subscribe(QStringLiteral("subscribeActivitySpectate"), {},
                                  [&] { fake.spectateHandler = handler; });
        }

    private:
        FakeDiscordBackend &fake;
    };

    template<typename Handler, typename... Args>
    static std::function<void()> bind(const Handler &handler, const Args &...args)
    {
        if (!handler)
            return {};
        // Handler and arguments are copied into the closure, so it stays callable after the mutex
        // is released and the handler fields change.
        return [handler, args...] { handler(args...); };
    }

    DiscordResult resultOf(const QString &op)
    {
        // oneShot[op] inserts an empty list for an op not seen before. An empty list falls through
        // to results, and an op never scripted there gives Ok.
        QList<DiscordResult> &next = oneShot[op];
        if (!next.isEmpty())
            return next.takeFirst();
        return results.value(op, DiscordResult::Ok);
    }
    void recordLocked(const QString &op, const QVariantList &args,
                      const DiscordActivity &activity = {})
    {
        log.append({op, args, activity});
        // Every new entry wakes all waitUntil callers, so each rechecks its condition.
        changed.wakeAll();
    }
    void record(const QString &op, const QVariantList &args)
    {
        QMutexLocker lock(&mutex);
        recordLocked(op, args);
    }
    DiscordResult simple(const QString &op)
    {
        QMutexLocker lock(&mutex);
        const DiscordResult r = resultOf(op);
        recordLocked(op, {static_cast<int>(r)});
        return r;
    }
    DiscordResult subscribe(const QString &op, const QVariantList &args,
                            const std::function<void()> &store)
    {
        QMutexLocker lock(&mutex);
        store();
        recordLocked(op, args);
        return DiscordResult::Ok;
    }
    // A request answers through its completion at the next runCallbacks.
    DiscordResult request(const QString &op, const QVariantList &args,
                          const DiscordCore::Completion &done,
                          const DiscordActivity *activity = nullptr)
    {
        QMutexLocker lock(&mutex);
        const DiscordResult result = resultOf(op);
        recordLocked(op, args, activity ? *activity : DiscordActivity());
        // The call itself returns Ok and the scripted result reaches the completion. For example,
        // failNext("updateActivity", r) makes the next completion receive r. An empty done is
        // recorded as a drop.
        due.append({op, {static_cast<int>(result)}, [done, result] { return bind(done, result); }});
        return DiscordResult::Ok;
    }
    void queueEvent(const QString &what, const QVariantList &args,
                    const std::function<std::function<void()>()> &bindNow)
    {
        QMutexLocker lock(&mutex);
        due.append({what, args, bindNow});
    }
    DiscordResult runCallbacks()
    {
        QList<Due> now;
        {
            QMutexLocker lock(&mutex);
            recordLocked(QStringLiteral("runCallbacks"), {});
            // Swapping takes only what was queued before this call. Anything fired or requested
            // from inside a handler waits for the next runCallbacks.
            now.swap(due);
        }
        for (const Due &d : now) {
            std::function<void()> call;
            {
                QMutexLocker lock(&mutex);
                // Binding here picks up the handler current at this moment, so a handler replaced
                // or cleared by an earlier delivery in the same pass is respected.
                call = d.bind();
                recordLocked(call ? QStringLiteral("deliver") : QStringLiteral("drop"),
                             QVariantList {d.what} + d.args);
            }
            if (call)
                call();
        }
        return DiscordResult::Ok;
    }
    void destroyed()
    {
        QMutexLocker lock(&mutex);
        logHook = {};
        userUpdateHandler = {};
        joinRequestHandler = {};
        joinHandler = {};
        inviteHandler = {};
        spectateHandler = {};
        // Pending events and completions are discarded without a record of their own; only
        // "destroyCore" appears.
        due.clear();
        recordLocked(QStringLiteral("destroyCore"), {});
    }

    mutable QMutex mutex;
    mutable QWaitCondition changed;
    DiscordCalls log;
    QList<Due> due;
    QHash<QString, DiscordResult> results;
    QHash<QString, QList<DiscordResult>> oneShot;
    quint64 peer = 0;
    DiscordUser user;
    bool userKnown = false;

    // While logHook is empty, every fired log event is dropped, whatever this level is.
    DiscordLogLevel logMinLevel = DiscordLogLevel::Error;
    DiscordCore::LogHook logHook;
    DiscordCore::UserUpdateHandler userUpdateHandler;
    DiscordCore::JoinRequestHandler joinRequestHandler;
    DiscordCore::JoinHandler joinHandler;
    DiscordCore::InviteHandler inviteHandler;
    DiscordCore::SpectateHandler spectateHandler;
};

} // namespace LumoTest
