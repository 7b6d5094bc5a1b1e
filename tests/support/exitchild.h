#pragma once

#include "updater.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

namespace LumoTest {

// A child process of the exit tests: checks against a loopback listener that
// never answers, some sent, some still queued, then the application object
// goes at once, while the updater's thread works through the checks.
inline int exitWithChecksUnderWay(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTcpServer silent;
    if (!silent.listen(QHostAddress::LocalHost))
        return 3;
    Lumo::Updater *updater = Lumo::Updater::instance();
    updater->setServiceHost(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    for (int i = 0; i < 20; ++i)
        QMetaObject::invokeMethod(updater, &Lumo::Updater::checkForUpdate, Qt::QueuedConnection);
    return 0;
}

} // namespace LumoTest
