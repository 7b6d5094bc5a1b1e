#pragma once

#include "testca.h"
#include "testhttpsserver.h"

#include "updater.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QStringList>
#include <QtTest>

namespace LumoTest {

constexpr int updaterWaitMs = 30000;

// The updater's four signals as one list of texts, in the order they reached
// the test's thread: "busy:1", "text:Checking", "error:...", "available".
// The updater lives in a thread of its own, so they arrive queued, in the
// order they were sent.
class UpdaterEvents final : public QObject
{
public:
    explicit UpdaterEvents(Lumo::Updater *updater)
    {
        connect(updater, &Lumo::Updater::updateAvailable, this, [this] { events << "available"; });
        connect(updater, &Lumo::Updater::updateStatusUpdate, this,
                [this](const QString &text) { events << "text:" + text; });
        connect(updater, &Lumo::Updater::errorOccurred, this,
                [this](const QString &text) { events << "error:" + text; });
        connect(updater, &Lumo::Updater::onBusyUpdate, this,
                [this](bool busy) { events << QStringLiteral("busy:%1").arg(int(busy)); });
    }

    // Waits until an event for which done() holds has come.
    template<typename Done>
    bool waitFor(Done done)
    {
        return QTest::qWaitFor([&] { return std::any_of(events.cbegin(), events.cend(), done); },
                               updaterWaitMs);
    }
    bool waitFor(const QString &event)
    {
        return waitFor([&](const QString &e) { return e == event; });
    }
    // Waits for the end of a check: its result or an error.
    bool waitForCheck()
    {
        return waitFor([](const QString &e) {
            return e == "available" || e == "text:Up-to-date" || e.startsWith("error:");
        });
    }

    QStringList events;
};

inline QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

inline QByteArray updateAnswer(const QString &latest, const QString &download, const QString &md5)
{
    return QJsonDocument(QJsonObject {{"latestStableVersion", latest},
                                      {"download", download},
                                      {"md5", md5}})
            .toJson(QJsonDocument::Compact);
}

// A test CA that the client trusts from the first request on, and a server
// whose certificate it signed.
struct TrustedServer
{
    TestCertificates certificates;
    TestHttpsServer server;

    bool start(QString *error)
    {
        if (!certificates.create(error))
            return false;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (!tls.addCaCertificates(certificates.caFile)) {
            *error = "cannot read the test CA";
            return false;
        }
        QSslConfiguration::setDefaultConfiguration(tls);
        return server.start(certificates.certFile, certificates.keyFile, error);
    }
};

inline const QString checkPath = QStringLiteral("/v1.0/update");

// The service's answer offers version latest, whose package the server
// serves at packagePath; the answer gives md5 as the package's digest.
inline void offerUpdate(TestHttpsServer &server, const QString &latest, const QString &packagePath,
                        const QByteArray &package, const QString &md5)
{
    server.setResponse(packagePath, {200, package, "application/zip", -1});
    server.setResponse(
            checkPath,
            {200, updateAnswer(latest, server.url(packagePath), md5), "application/json", -1});
}

} // namespace LumoTest
