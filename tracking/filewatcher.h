#pragma once

#include <QObject>
#include <QString>

#include <atomic>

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

signals:
    void fileChanged(bool exist);

public slots:
    // The blocking watch loop; it occupies the calling thread until stop()
    // or until the folder can no longer be watched.
    void start();
    // Safe from any thread: ends a wait in progress at once, and a start()
    // that has not begun yet returns as soon as it is called.
    void stop();

private:
    QString path_;
    std::atomic_bool running = false;
    // Written by stop(), polled beside the inotify descriptor.
    int wakeFd = -1;
};

} // namespace Lumo
