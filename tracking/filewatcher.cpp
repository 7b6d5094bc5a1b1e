#include "filewatcher.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Lumo {

namespace {

// The watched folder changes that concern the log. A log written, closed
// after writing or touched counts as modified; one moved into the folder
// counts as added and as the new name of a rename.
constexpr uint32_t addedMask = IN_CREATE | IN_MOVED_TO;
constexpr uint32_t removedMask = IN_DELETE;
constexpr uint32_t modifiedMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr uint32_t renameMask = IN_MOVED_FROM | IN_MOVED_TO;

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

void FileWatcher::start()
{
    running = true;
    const qsizetype slash = path_.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || wakeFd < 0) {
        running = false;
        return;
    }
    const QString folder = slash == 0 ? QStringLiteral("/") : path_.left(slash);
    const QByteArray logName = path_.mid(slash + 1).toUtf8();

    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) {
        running = false;
        return;
    }
    if (inotify_add_watch(fd, QFile::encodeName(folder).constData(),
                          addedMask | removedMask | modifiedMask | renameMask | IN_ONLYDIR)
        < 0) {
        ::close(fd);
        running = false;
        return;
    }

    alignas(struct inotify_event) char records[16384];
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

        for (const char *p = records; p < records + got;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(p);
            p += sizeof(struct inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                // Records were lost: report how the log stands now.
                emit fileChanged(QFileInfo::exists(path_));
                continue;
            }
            if (event->mask & IN_IGNORED) {
                // The folder itself is gone; nothing more will arrive.
                watching = false;
                break;
            }
            // The name is padded with NULs to the record's length.
            const QByteArray name(event->len ? event->name : "");
            if (name == logName) {
                if (event->mask & (addedMask | modifiedMask))
                    emit fileChanged(true);
                else if (event->mask & removedMask)
                    emit fileChanged(false);
            }
            if (event->mask & renameMask)
                emit fileChanged(QFileInfo::exists(path_));
        }
    }
    ::close(fd);
    running = false;
}

} // namespace Lumo
