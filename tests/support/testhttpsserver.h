#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QString>
#include <QStringList>

#include <memory>

namespace LumoTest {

// An HTTPS server on a free loopback port that answers GET requests with
// canned responses, one request per connection. It runs in the thread that
// owns it, so that thread has to spin its event loop (QSignalSpy::wait,
// QTRY_*) while a client talks to it. Certificate and key come from
// TestCertificates; a client trusts the server only when it trusts the CA
// that signed the certificate.
class TestHttpsServer final : public QObject
{
public:
    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        // Bytes of the body sent before the server closes the connection,
        // after a Content-Length for the whole body; -1 sends it all.
        qsizetype closeAfter = -1;
    };

    explicit TestHttpsServer(QObject *parent = nullptr)
        : QObject(parent)
    { }

    bool start(const QString &certFile, const QString &keyFile, QString *error = nullptr)
    {
        QFile certIn(certFile);
        QFile keyIn(keyFile);
        if (!certIn.open(QIODevice::ReadOnly) || !keyIn.open(QIODevice::ReadOnly))
            return fail(error, QStringLiteral("cannot read ") + certFile + " or " + keyFile);
        const QSslCertificate certificate(&certIn, QSsl::Pem);
        const QSslKey key(&keyIn, QSsl::Ec, QSsl::Pem);
        if (certificate.isNull() || key.isNull())
            return fail(error, QStringLiteral("cannot load the certificate or its key"));

        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate);
        tls.setPrivateKey(key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(tls);
        connect(&server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                serve(qobject_cast<QSslSocket *>(socket));
        });
        if (!server.listen(QHostAddress::LocalHost, 0))
            return fail(error, server.errorString());
        return true;
    }

    void setResponse(const QString &path, const Response &response) { responses[path] = response; }

    quint16 port() const { return server.serverPort(); }
    // The host as the updater is configured with it: address and port.
    QString host() const { return QStringLiteral("127.0.0.1:") + QString::number(port()); }
    QString url(const QString &path) const { return QStringLiteral("https://") + host() + path; }

    // The paths of every request, in the order they arrived.
    const QStringList &requests() const { return received; }

private:
    static bool fail(QString *error, const QString &why)
    {
        if (error)
            *error = why;
        return false;
    }

    static QByteArray reason(int status)
    {
        switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
        }
    }

    void serve(QSslSocket *socket)
    {
        if (!socket)
            return;
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        auto request = std::make_shared<QByteArray>("");
        const auto readRequest = [this, socket, request] {
            if (request->isNull())
                return; // answered already
            request->append(socket->readAll());
            if (!request->contains("\r\n\r\n"))
                return;
            const QList<QByteArray> words = request->left(request->indexOf("\r\n")).split(' ');
            *request = QByteArray();
            const QString path = words.size() >= 2 ? QString::fromLatin1(words.at(1)) : QString();
            received.append(path);
            answer(socket, responses.value(path, Response {404, "not found", "text/plain", -1}));
        };
        connect(socket, &QSslSocket::readyRead, socket, readRequest);
        // The request may have come with the end of the handshake, before
        // the connection was handed over.
        if (socket->bytesAvailable() > 0)
            readRequest();
    }

    static void answer(QSslSocket *socket, const Response &response)
    {
        const QByteArray body =
                response.closeAfter < 0 ? response.body : response.body.left(response.closeAfter);
        socket->write("HTTP/1.1 " + QByteArray::number(response.status) + ' '
                      + reason(response.status) + "\r\nContent-Type: " + response.contentType
                      + "\r\nContent-Length: " + QByteArray::number(response.body.size())
                      + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QSslServer server;
    QHash<QString, Response> responses;
    QStringList received;
};

} // namespace LumoTest
