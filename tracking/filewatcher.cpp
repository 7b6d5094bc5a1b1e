#include "filewatcher.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Lumo {

namespace {

// A log written, closed after writing or touched counts as modified.
constexpr uint32_t modifiedMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr uint32_t watchedMask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | modifiedMask | IN_ONLYDIR;

} // namespace

FileWatcher::FileWatcher(QObject *parent, const QString &path)
    : QObject(parent)
    , path_(path.trimmed())
    , wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{ }

FileWatcher::~FileWatcher()
{
    if (wakeFd >= 0)
        ::close(wakeFd);
    // Armed, but the loop never ran to close it.
    if (inotifyFd >= 0)
        ::close(inotifyFd);
}

void FileWatcher::setPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (!trimmed.isEmpty())
        path_ = trimmed;
}

void FileWatcher::stop()
{
    running = false;
    if (wakeFd >= 0) {
        const uint64_t one = 1;
        // A full counter already wakes the loop, so a failed write is harmless.
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }
}

bool FileWatcher::arm()
{
    if (armed)
        return inotifyFd >= 0;
    armed = true;
    const qsizetype slash = path_.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    const QString folder = slash == 0 ? QStringLiteral("/") : path_.left(slash);
    logName = QFile::encodeName(path_.mid(slash + 1));

    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0)
        return false;
    if (inotify_add_watch(fd, QFile::encodeName(folder).constData(), watchedMask) < 0) {
        ::close(fd);
        return false;
    }
    inotifyFd = fd;
    return true;
}

void FileWatcher::start()
{
    // Armed before the flag is raised: once isRunning() is true, every
    // change of the folder is reported.
    arm();
    running = true;
    if (inotifyFd < 0 || wakeFd < 0) {
        running = false;
        return;
    }
    const int fd = inotifyFd;

    alignas(struct inotify_event) char records[16384];
    PendingMove move;
    bool watching = true;
    while (watching) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || !running || (fds[1].revents & POLLIN))
            break;
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                break;
            continue;
        }
        const ssize_t got = ::read(fd, records, sizeof records);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0 || !running)
            break;
        watching = handleRecords(records, got, move);

        // The kernel queues both halves of a rename together, but a read can
        // end between them. One more read, without waiting, tells a rename
        // inside the folder from a move out of it. Should the second half
        // still not be queued, the rename counts as a move out and a move in:
        // the log's own name is then still reported as removed or added.
        while (watching && move.pending) {
            const ssize_t more = ::read(fd, records, sizeof records);
            if (more < 0 && errno == EINTR)
                continue;
            if (!running) {
                watching = false;
            } else if (more <= 0) {
                move.pending = false;
                report(Removed, move.name);
            } else {
                watching = handleRecords(records, more, move);
            }
        }
    }
    ::close(fd);
    inotifyFd = -1;
    running = false;
}

bool FileWatcher::handleRecords(const char *records, qsizetype size, PendingMove &move)
{
    for (const char *p = records; p < records + size;) {
        const auto *event = reinterpret_cast<const struct inotify_event *>(p);
        p += sizeof(struct inotify_event) + event->len;
        // The name is padded with NULs to the record's length.
        const QByteArray name(event->len ? event->name : "");

        if (move.pending) {
            move.pending = false;
            if ((event->mask & IN_MOVED_TO) && event->cookie == move.cookie) {
                report(RenamedOldName, move.name);
                report(RenamedNewName, name);
                continue;
            }
            // Its other half went to another folder.
            report(Removed, move.name);
        }

        if (event->mask & IN_Q_OVERFLOW) {
            // Records were lost: report how the log stands now.
            emit fileChanged(QFileInfo::exists(path_));
        } else if (event->mask & IN_IGNORED) {
            // The folder itself is gone; nothing more will arrive.
            return false;
        } else if (event->mask & IN_MOVED_FROM) {
            move = {true, event->cookie, name};
        } else if (event->mask & (IN_MOVED_TO | IN_CREATE)) {
            // A move whose first half was not seen came from another folder.
            report(Added, name);
        } else if (event->mask & IN_DELETE) {
            report(Removed, name);
        } else if (event->mask & modifiedMask) {
            report(Modified, name);
        }
    }
    return true;
}

void FileWatcher::report(Action action, const QByteArray &name)
{
    switch (action) {
    case Added:
    case Modified:
        if (name == logName)
            emit fileChanged(true);
        break;
    case Removed:
        if (name == logName)
            emit fileChanged(false);
        break;
    case RenamedOldName:
    case RenamedNewName:
        emit fileChanged(QFileInfo::exists(path_));
        break;
    }
}

} // namespace Lumo
