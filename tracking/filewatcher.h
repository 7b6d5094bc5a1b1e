#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>

namespace Lumo {

// Wakes the live parser when the game writes, removes or renames its log. It
// blocks on inotify events of the log's folder in a thread of its own.
class FileWatcher final : public QObject
{
    Q_OBJECT
public:
    explicit FileWatcher(QObject *parent = nullptr, const QString &path = {});
    ~FileWatcher() override;

    QString path() const { return path_; }
    void setPath(const QString &path);
    bool isRunning() const { return running.load(); }

    // Puts the watch on the log's folder. Every change from then on is kept
    // by the kernel until the loop reads it, however late start() runs, so
    // the parser arms before its first read and misses no removal. Called at
    // most once, before start() and in a thread that starts the watcher's
    // thread afterwards; false when the folder cannot be watched.
    bool arm();

signals:
    void fileChanged(bool exist);

public slots:
    // The blocking watch loop; it occupies the calling thread until stop()
    // or until the folder can no longer be watched. Arms first when arm()
    // has not been called.
    void start();
    // Safe from any thread: ends a wait in progress at once, and a start()
    // that has not begun yet returns as soon as it is called.
    void stop();

private:
    // The first half of a rename, kept until its second half shows whether
    // the name stayed in the folder.
    struct PendingMove
    {
        bool pending = false;
        uint32_t cookie = 0;
        QByteArray name;
    };

    enum Action { Added = 1, Removed = 2, Modified = 3, RenamedOldName = 4, RenamedNewName = 5 };

    // false when the loop must end (the folder itself is gone).
    bool handleRecords(const char *records, qsizetype size, PendingMove &move);
    void report(Action action, const QByteArray &name);

    QString path_;
    std::atomic_bool running = false;
    // Written by stop(), polled beside the inotify descriptor.
    int wakeFd = -1;
    // The armed inotify descriptor; handed from the arming thread to the
    // loop's thread by the thread start, so it needs no atomic.
    int inotifyFd = -1;
    bool armed = false;
    QByteArray logName;
};

} // namespace Lumo
