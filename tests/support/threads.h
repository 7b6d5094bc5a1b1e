#pragma once

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>

#include <algorithm>

// The threads of this process as the kernel keeps them, for tests that look
// at what a run or a window starts and ends.
namespace LumoTest {

// The kernel's record of this process's threads: id and name; a QThread
// passes its object name on. Qt's global pool (image scaling while painting)
// comes and goes by itself and is left out.
inline QHash<QString, QString> threadsByIds()
{
    QHash<QString, QString> threads;
    const QDir tasks("/proc/self/task");
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + "/comm"));
        if (!name.open(QIODevice::ReadOnly))
            continue;
        const QString comm = QString::fromUtf8(name.readAll().trimmed());
        if (!comm.startsWith("Thread (pooled)"))
            threads.insert(task, comm);
    }
    return threads;
}

// The threads by their ids: one that really ended is gone from here, not
// only marked finished.
inline QSet<QString> threadIds()
{
    const QHash<QString, QString> threads = threadsByIds();
    return QSet<QString>(threads.keyBegin(), threads.keyEnd());
}

// Threads that were not there before: a thread of an earlier test, or of
// a main window deleted after it, may still be leaving when a test begins,
// so a count taken then is no baseline.
inline int newThreads(const QSet<QString> &before)
{
    return int((threadIds() - before).size());
}

inline int threadsNamed(const QString &name)
{
    const QHash<QString, QString> threads = threadsByIds();
    return int(std::count(threads.cbegin(), threads.cend(), name));
}

} // namespace LumoTest
