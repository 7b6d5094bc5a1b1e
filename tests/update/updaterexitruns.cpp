// The runs of the exit tests (tst_updaterexit, tst_exitaftertls) that need
// the updater only, forked from this program of the update library alone:
// forked from a test program of the windows, each would carry their
// libraries, which these runs never use, through its fork and its exit.
// Its arguments, after LumoTest::forkedRunsFlag's: "--checks-under-way", or
// "--answered-check <service host> <CA file>".
#include "exitchild.h"
#include "forkedruns.h"
#include "testenv.h"
#include "updaterfixture.h"
#include "watchedchild.h"

#include "updater.h"

#include <QCoreApplication>
#include <QSslConfiguration>

namespace {

// One check that the service answers with "up to date", then main returns.
int runAnsweredCheck(int argc, char **argv, const QString &host, const QString &caFile)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0.0"));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(caFile);
    QSslConfiguration::setDefaultConfiguration(tls);
    Lumo::Updater *updater = Lumo::Updater::instance();
    updater->setServiceHost(host);
    LumoTest::UpdaterEvents events(updater);
    QMetaObject::invokeMethod(updater, &Lumo::Updater::checkForUpdate, Qt::QueuedConnection);
    if (!events.waitForCheck() || !events.events.contains(QStringLiteral("text:Up-to-date"))) {
        LumoTest::childSays(
                qPrintable(QStringLiteral("the check ended as ") + events.events.join(", ")));
        return 4;
    }
    return 0;
}

// A run from main's first step on.
int run(int argc, char **argv)
{
    LumoTest::isolateEnvironment();
    if (argc == 2 && qstrcmp(argv[1], "--checks-under-way") == 0)
        return LumoTest::exitWithChecksUnderWay(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--answered-check") == 0)
        return runAnsweredCheck(argc, argv, QString::fromLocal8Bit(argv[2]),
                                QString::fromLocal8Bit(argv[3]));
    LumoTest::childSays("no such run");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const int forked = LumoTest::forkRunsIfAsked(argc, argv, run);
    return forked >= 0 ? forked : run(argc, argv);
}
