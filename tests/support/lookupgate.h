#pragma once

#include "pipegate.h"
#include "preload.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace LumoTest {

// The test's end of the preloaded resolver: a lookup of <name> (a name under
// ".lumo.test") waits at this gate, in the folder of LUMO_TEST_LOOKUP_GATES,
// until the test answers it with addresses, or with "fail" for a name that
// does not resolve; each lookup takes one answer, and answers given before
// a lookup wait for it. When the gate goes, a lookup still waiting ends as a
// name that does not resolve.
class LookupGate final
{
public:
    explicit LookupGate(const QString &name)
        : gate(QDir(qEnvironmentVariable("LUMO_TEST_LOOKUP_GATES")).filePath(name))
    { }

    bool isOpen() const { return gate.isOpen(); }

    // Addresses separated by commas, in the order to try them; may be called
    // from any thread.
    bool answer(const QByteArray &addresses) const { return gate.say(addresses); }

private:
    PipeGate gate;
};

// Starts this program again with the gated resolver preloaded (and the
// other libraries given), unless it is already, isolates its environment and
// gives the gates a folder in the isolated home, unless a parent gave them
// one already; false, once it has said why, when the libraries cannot be
// put in place. First thing in main.
inline bool useGatedLookup(const QByteArray &resolver, char **argv,
                           const QByteArrayList &others = {})
{
    if (!startAgainPreloading(QByteArrayList {resolver} + others, argv))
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
