#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LumoTest {

// Where a preloaded library holds a call until the test lets it go on: a
// named pipe, open at the test's end for reading and writing, so that
// neither end waits to open it, and what the test says before the call
// comes waits in the pipe for it. Each held call takes one line. When the
// gate goes, a call still waiting goes on as if told nothing.
class PipeGate final
{
public:
    explicit PipeGate(const QString &path)
        : path(path)
    {
        const QByteArray file = QFile::encodeName(path);
        ::unlink(file.constData());
        if (::mkfifo(file.constData(), 0600) == 0)
            fd = ::open(file.constData(), O_RDWR | O_CLOEXEC);
    }
    ~PipeGate()
    {
        if (fd >= 0)
            ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
    }
    PipeGate(const PipeGate &) = delete;
    PipeGate &operator=(const PipeGate &) = delete;

    bool isOpen() const { return fd >= 0; }

    // One line for the next held call; may be called from any thread.
    bool say(const QByteArray &text = QByteArray()) const
    {
        const QByteArray line = text + '\n';
        return fd >= 0 && ::write(fd, line.constData(), size_t(line.size())) == line.size();
    }

    const QString path;

private:
    int fd = -1;
};

} // namespace LumoTest
