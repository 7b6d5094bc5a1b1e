#pragma once

#include "preload.h"
#include "testenv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LumoTest {

// The test's end of the preloaded resolver: a lookup of <name> (a name under
// ".lumo.test") waits at this gate until the test answers it with an
// address, or with "fail" for a name that does not resolve. The gates are
// named pipes in the folder of LUMO_TEST_LOOKUP_GATES; each lookup takes
// one answer, and answers given before a lookup wait for it. When the gate
// goes, a lookup still waiting ends as a name that does not resolve.
class LookupGate final
{
public:
    explicit LookupGate(const QString &name)
        : path(QDir(qEnvironmentVariable("LUMO_TEST_LOOKUP_GATES")).filePath(name))
    {
        const QByteArray file = QFile::encodeName(path);
        ::unlink(file.constData());
        // Read and write: opening never waits for the other end, and what
        // is written stays in the pipe until a lookup reads it.
        if (::mkfifo(file.constData(), 0600) == 0)
            fd = ::open(file.constData(), O_RDWR | O_CLOEXEC);
    }
    ~LookupGate()
    {
        if (fd >= 0)
            ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
    }
    LookupGate(const LookupGate &) = delete;
    LookupGate &operator=(const LookupGate &) = delete;

    bool isOpen() const { return fd >= 0; }

    // May be called from any thread.
    bool answer(const QByteArray &address) const
    {
        const QByteArray line = address + '\n';
        return fd >= 0 && ::write(fd, line.constData(), size_t(line.size())) == line.size();
    }

private:
    QString path;
    int fd = -1;
};

// Starts this program again with the gated resolver preloaded (and the
// other libraries given), unless it is already, isolates its environment and
// gives the gates a folder in the isolated home, unless a parent gave them
// one already; false when the resolver cannot be put in place. First thing
// in main.
inline bool useGatedLookup(const QByteArray &resolver, char **argv,
                           const QByteArrayList &others = {})
{
    const QByteArrayList libraries = QByteArrayList {resolver} + others;
    startAgainPreloading(libraries, argv);
    if (!std::all_of(libraries.cbegin(), libraries.cend(), isLoaded))
        return false;
    isolateEnvironment();
    if (qEnvironmentVariableIsEmpty("LUMO_TEST_LOOKUP_GATES")) {
        const QString gates = isolatedHome().filePath(QStringLiteral("gates"));
        QDir().mkpath(gates);
        qputenv("LUMO_TEST_LOOKUP_GATES", QFile::encodeName(gates));
    }
    return true;
}

} // namespace LumoTest
