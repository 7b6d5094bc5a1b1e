#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QtTest>

#include <atomic>
#include <memory>

namespace LumoTest {

// Waits until the thread that object lives in has handled everything posted
// to it so far, then delivers here what that thread posted to this one on
// the way. An event that a thread sends tells only of what it did before,
// not that it is done: it may still be at work on the same step.
inline bool threadCaughtUp(QObject *object, int timeoutMs = 30000)
{
    auto done = std::make_shared<std::atomic_bool>(false);
    QMetaObject::invokeMethod(
            object, [done] { done->store(true); }, Qt::QueuedConnection);
    if (!QTest::qWaitFor([&] { return done->load(); }, timeoutMs))
        return false;
    // Posted before the flag was set, so queued here by now.
    QCoreApplication::sendPostedEvents();
    return true;
}

} // namespace LumoTest
