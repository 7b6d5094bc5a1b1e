#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace LumoTest {

// A Discord desktop client for the tests: it serves Discord's local protocol
// on a socket discord-ipc-<number> in a folder of the test's own (its
// XDG_RUNTIME_DIR), in the thread that makes it, whose event loop has to run
// (QTest::qWaitFor and the like). It checks the handshake, names its user
// with READY, answers every request as Discord does (SET_ACTIVITY refused
// with Discord's error when a text is shorter than 2 or longer than 128
// characters), or with the ERROR or the silence a test asks for, dispatches
// joins and join requests on demand and records every frame both ways. It
// also misbehaves on demand: refuses the client id, never answers, reads
// nothing, ends inside a frame, sends a huge length or bytes that are no
// JSON, and is killed and started again.
//
// The framing is written here on its own, from the protocol, so that a fault
// of the program's framing cannot hide behind the same fault in the test.
class DiscordStandIn final : public QObject
{
public:
    enum class Answer { Ok, Error, None };
    // How a connection goes after the client's handshake.
    enum class Start {
        Ready, // READY with the user
        RefuseClientId, // close 4000 "Invalid Client ID", whatever the id
        Silent, // no READY, and no answer to anything
        Deaf, // READY, then never reads again
        HangUp, // ends the connection without a word
    };

    struct Frame
    {
        int connection = 0;
        bool fromClient = true;
        quint32 opcode = 0;
        QByteArray payload;

        QJsonObject json() const { return QJsonDocument::fromJson(payload).object(); }
        QString command() const { return json().value(QLatin1String("cmd")).toString(); }
        // A readable line: who sent which opcode, and the payload.
        QByteArray line() const
        {
            return QByteArray::number(connection) + (fromClient ? " client " : " discord ")
                    + QByteArray::number(opcode) + ' ' + payload;
        }
    };

    static constexpr const char *invalidClientId = "Invalid Client ID";

    explicit DiscordStandIn(QString folder, int number = 0)
        : folder(std::move(folder))
        , number(number)
    { }
    ~DiscordStandIn() override { quit(); }

    QString path() const
    {
        return folder + QStringLiteral("/discord-ipc-") + QString::number(number);
    }

    // The application id the handshake has to name; any when empty.
    QString clientId;
    QString userId = QStringLiteral("4242");
    QString userName = QStringLiteral("hunter");
    Start start = Start::Ready;
    // Called with every frame as it is recorded, and with every connection
    // as it comes (open) and goes.
    std::function<void(const Frame &)> onFrame;
    std::function<void(int connection, bool open)> onConnection;

    // Listens, in place of a socket file left by a stand-in that was killed.
    bool listen(QString *error = nullptr)
    {
        if (listening >= 0)
            return true;
        const QByteArray name = QFile::encodeName(path());
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (name.size() >= qsizetype(sizeof address.sun_path))
            return fail(error, QStringLiteral("socket path too long: ") + path());
        std::memcpy(address.sun_path, name.constData(), name.size());
        ::unlink(name.constData());
        listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listening < 0
            || ::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(listening, 8) != 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            closeListening();
            return fail(error, QStringLiteral("cannot listen on %1: %2").arg(path(), why));
        }
        accepter = notifier(listening, QSocketNotifier::Read, [this] { acceptAll(); });
        return true;
    }

    // As the kernel ends a killed Discord: every connection cut without a
    // word, the socket file left behind, refusing.
    void kill()
    {
        closeListening();
        for (Connection &c : connections)
            drop(c);
    }
    // As Discord quits: its connections end and its socket goes.
    void quit()
    {
        const bool had = listening >= 0;
        kill();
        if (had)
            ::unlink(QFile::encodeName(path()).constData());
    }

    // How the next requests of a command are answered.
    void answer(const QString &command, Answer how, int code = 4000,
                const QString &message = QStringLiteral("Unknown Error"))
    {
        answers[command] = {how, code, message};
    }

    // To the latest open connection.
    bool dispatch(const QString &event, const QJsonObject &data)
    {
        return sendJson(latestOpen(),
                        {{QStringLiteral("cmd"), QStringLiteral("DISPATCH")},
                         {QStringLiteral("evt"), event},
                         {QStringLiteral("data"), data},
                         {QStringLiteral("nonce"), QJsonValue::Null}});
    }
    bool dispatchJoin(const QString &secret)
    {
        return dispatch(QStringLiteral("ACTIVITY_JOIN"), {{QStringLiteral("secret"), secret}});
    }
    bool dispatchJoinRequest(const QString &id, const QString &name)
    {
        return dispatch(QStringLiteral("ACTIVITY_JOIN_REQUEST"),
                        {{QStringLiteral("user"),
                          QJsonObject {{QStringLiteral("id"), id},
                                       {QStringLiteral("username"), name},
                                       {QStringLiteral("discriminator"), QStringLiteral("0")}}}});
    }
    // Any frame, recorded as sent.
    bool sendFrame(quint32 opcode, const QByteArray &payload)
    {
        return send(latestOpen(), opcode, payload);
    }
    // Bytes as they are, outside any frame of the record.
    bool sendRaw(const QByteArray &bytes)
    {
        Connection *c = latestOpen();
        return c && write(*c, bytes);
    }
    // A frame's header and half its payload, then the end of the connection.
    bool endInsideFrame()
    {
        Connection *c = latestOpen();
        if (!c)
            return false;
        const QByteArray payload = R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN","data":{}})";
        write(*c, header(1, quint32(payload.size())) + payload.left(payload.size() / 2));
        drop(*c);
        return true;
    }

    // The record.
    QList<Frame> frames() const { return record; }
    QList<Frame> fromClient(const QString &command = QString(), int connection = -1) const
    {
        QList<Frame> found;
        for (const Frame &f : record) {
            if (f.fromClient && (connection < 0 || f.connection == connection)
                && (command.isEmpty() || f.command() == command))
                found.append(f);
        }
        return found;
    }
    QByteArray lines() const
    {
        QByteArray all;
        for (const Frame &f : record)
            all += f.line() + '\n';
        return all;
    }
    int accepted() const { return int(connections.size()); }
    bool isOpen(int connection) const
    {
        return connection >= 0 && connection < connections.size()
                && connections.at(connection).descriptor >= 0;
    }
    // The activity that Discord shows for a connection: the last one it took,
    // none (null) once cleared or when the connection has ended.
    QJsonValue shown(int connection) const
    {
        if (!isOpen(connection))
            return QJsonValue::Null;
        return connections.at(connection).activity;
    }
    QStringList subscriptions(int connection) const
    {
        return connection >= 0 && connection < connections.size()
                ? connections.at(connection).subscribed
                : QStringList();
    }
    int readyConnection() const
    {
        for (int i = int(connections.size()) - 1; i >= 0; --i) {
            if (connections.at(i).ready && connections.at(i).descriptor >= 0)
                return i;
        }
        return -1;
    }

    // Waits with this thread's event loop running, so that the stand-in
    // serves meanwhile.
    static bool waitFor(const std::function<bool()> &done, int timeoutMs = 30000)
    {
        return QTest::qWaitFor(done, timeoutMs);
    }

private:
    struct Answered
    {
        Answer how = Answer::Ok;
        int code = 0;
        QString message;
    };

    struct Connection
    {
        int descriptor = -1;
        std::shared_ptr<QSocketNotifier> reader;
        std::shared_ptr<QSocketNotifier> writer;
        QByteArray input;
        QByteArray output;
        bool handshaken = false;
        bool ready = false;
        bool silent = false;
        QJsonValue activity = QJsonValue::Null;
        QStringList subscribed;
    };

    static bool fail(QString *error, const QString &why)
    {
        if (error)
            *error = why;
        return false;
    }

    // Notifiers go by deleteLater: one may go inside its own signal.
    std::shared_ptr<QSocketNotifier> notifier(int descriptor, QSocketNotifier::Type type,
                                              const std::function<void()> &activated)
    {
        std::shared_ptr<QSocketNotifier> made(new QSocketNotifier(descriptor, type),
                                              [](QSocketNotifier *n) {
                                                  n->setEnabled(false);
                                                  n->deleteLater();
                                              });
        connect(made.get(), &QSocketNotifier::activated, this, activated);
        return made;
    }

public:
    static QByteArray header(quint32 opcode, quint32 length)
    {
        uchar bytes[8];
        qToLittleEndian(opcode, bytes);
        qToLittleEndian(length, bytes + 4);
        return QByteArray(reinterpret_cast<const char *>(bytes), 8);
    }

private:
    void closeListening()
    {
        accepter.reset();
        if (listening >= 0)
            ::close(listening);
        listening = -1;
    }

    Connection *latestOpen()
    {
        for (qsizetype i = connections.size() - 1; i >= 0; --i) {
            if (connections[i].descriptor >= 0)
                return &connections[i];
        }
        return nullptr;
    }

    int indexOf(const Connection &c) const { return int(&c - connections.constData()); }

    void acceptAll()
    {
        for (;;) {
            const int descriptor =
                    ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (descriptor < 0)
                return;
            connections.append(Connection {});
            Connection &c = connections.last();
            c.descriptor = descriptor;
            const int index = int(connections.size()) - 1;
            c.reader =
                    notifier(descriptor, QSocketNotifier::Read, [this, index] { readFrom(index); });
            if (onConnection)
                onConnection(index, true);
        }
    }

    void drop(Connection &c)
    {
        if (c.descriptor < 0)
            return;
        c.reader.reset();
        c.writer.reset();
        ::close(c.descriptor);
        c.descriptor = -1;
        c.activity = QJsonValue::Null;
        if (onConnection)
            onConnection(indexOf(c), false);
    }

    bool write(Connection &c, const QByteArray &bytes)
    {
        c.output += bytes;
        return flush(indexOf(c));
    }

    bool flush(int index)
    {
        Connection &c = connections[index];
        while (!c.output.isEmpty() && c.descriptor >= 0) {
            const ssize_t n = ::send(c.descriptor, c.output.constData(), size_t(c.output.size()),
                                     MSG_NOSIGNAL);
            if (n > 0) {
                c.output.remove(0, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!c.writer)
                    c.writer = notifier(c.descriptor, QSocketNotifier::Write,
                                        [this, index] { flush(index); });
                c.writer->setEnabled(true);
                return true;
            }
            drop(c);
            return false;
        }
        if (c.writer)
            c.writer->setEnabled(false);
        return c.descriptor >= 0;
    }

    bool send(Connection *c, quint32 opcode, const QByteArray &payload)
    {
        if (!c || c->descriptor < 0)
            return false;
        const Frame frame {indexOf(*c), false, opcode, payload};
        note(frame);
        return write(*c, header(opcode, quint32(payload.size())) + payload);
    }

    bool sendJson(Connection *c, const QJsonObject &object)
    {
        return send(c, 1, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }

    void note(const Frame &frame)
    {
        record.append(frame);
        if (onFrame)
            onFrame(frame);
    }

    void readFrom(int index)
    {
        Connection &c = connections[index];
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::recv(c.descriptor, chunk, sizeof chunk, 0);
            if (n > 0) {
                c.input.append(chunk, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // The client ended its connection: Discord drops its presence.
            takeFrames(index);
            drop(connections[index]);
            return;
        }
        takeFrames(index);
    }

    void takeFrames(int index)
    {
        while (connections[index].descriptor >= 0 && connections[index].input.size() >= 8) {
            Connection &c = connections[index];
            const auto *bytes = reinterpret_cast<const uchar *>(c.input.constData());
            const quint32 opcode = qFromLittleEndian<quint32>(bytes);
            const quint32 length = qFromLittleEndian<quint32>(bytes + 4);
            if (length > 1024 * 1024) {
                drop(c);
                return;
            }
            if (c.input.size() < 8 + qsizetype(length))
                return;
            const Frame frame {index, true, opcode, c.input.mid(8, length)};
            c.input.remove(0, 8 + length);
            note(frame);
            serve(index, frame);
        }
    }

    void closeWith(Connection &c, int code, const QString &message)
    {
        send(&c, 2,
             QJsonDocument(QJsonObject {{QStringLiteral("code"), code},
                                        {QStringLiteral("message"), message}})
                     .toJson(QJsonDocument::Compact));
        drop(c);
    }

    void serve(int index, const Frame &frame)
    {
        Connection &c = connections[index];
        const QJsonObject json = frame.json();
        if (!c.handshaken) {
            c.handshaken = true;
            const bool shaped = frame.opcode == 0 && json.value(QLatin1String("v")).toInt() == 1
                    && json.value(QLatin1String("client_id")).isString();
            if (!shaped) {
                closeWith(c, 4000, QStringLiteral("Invalid handshake"));
                return;
            }
            const QString id = json.value(QLatin1String("client_id")).toString();
            if (start == Start::RefuseClientId || (!clientId.isEmpty() && id != clientId)) {
                closeWith(c, 4000, QString::fromLatin1(invalidClientId));
                return;
            }
            if (start == Start::HangUp) {
                drop(c);
                return;
            }
            if (start == Start::Silent) {
                c.silent = true;
                return;
            }
            c.ready = true;
            sendJson(&c,
                     {{QStringLiteral("cmd"), QStringLiteral("DISPATCH")},
                      {QStringLiteral("evt"), QStringLiteral("READY")},
                      {QStringLiteral("nonce"), QJsonValue::Null},
                      {QStringLiteral("data"),
                       QJsonObject {
                               {QStringLiteral("v"), 1},
                               {QStringLiteral("config"),
                                QJsonObject {{QStringLiteral("api_endpoint"),
                                              QStringLiteral("//discord.com/api")}}},
                               {QStringLiteral("user"),
                                QJsonObject {{QStringLiteral("id"), userId},
                                             {QStringLiteral("username"), userName},
                                             {QStringLiteral("discriminator"), QStringLiteral("0")},
                                             {QStringLiteral("avatar"), QJsonValue::Null}}}}}});
            // What the client sends from now on stays in the socket.
            if (start == Start::Deaf && c.reader)
                c.reader->setEnabled(false);
            return;
        }
        switch (frame.opcode) {
        case 1:
            if (!c.silent)
                answerRequest(c, json);
            return;
        case 2:
            drop(c);
            return;
        case 3:
            send(&c, 4, frame.payload);
            return;
        case 4:
            return;
        default:
            closeWith(c, 4000, QStringLiteral("Invalid opcode"));
        }
    }

    // Discord's own check of an activity's texts.
    static QString refusal(const QJsonObject &activity)
    {
        const QJsonObject assets = activity.value(QLatin1String("assets")).toObject();
        const struct
        {
            const char *name;
            QJsonValue value;
        } texts[] = {{"details", activity.value(QLatin1String("details"))},
                     {"state", activity.value(QLatin1String("state"))},
                     {"large_text", assets.value(QLatin1String("large_text"))}};
        for (const auto &text : texts) {
            if (text.value.isUndefined())
                continue;
            const qsizetype length = text.value.toString().toUcs4().size();
            if (!text.value.isString() || length < 2 || length > 128)
                return QStringLiteral("child \"activity\" fails because [child \"%1\" fails "
                                      "because [\"%1\" length must be %2]]")
                        .arg(QLatin1String(text.name),
                             length < 2 ? QStringLiteral("at least 2 characters long")
                                        : QStringLiteral("less than or equal to 128 characters "
                                                         "long"));
        }
        return QString();
    }

    void answerRequest(Connection &c, const QJsonObject &json)
    {
        const QString command = json.value(QLatin1String("cmd")).toString();
        const QJsonValue nonce = json.value(QLatin1String("nonce"));
        const QJsonObject args = json.value(QLatin1String("args")).toObject();
        Answered how = answers.value(command);
        QJsonValue data = QJsonValue::Null;
        if (command == QLatin1String("SET_ACTIVITY")) {
            const QJsonValue activity = args.value(QLatin1String("activity"));
            const QString refused = activity.isObject() ? refusal(activity.toObject()) : QString();
            if (!args.value(QLatin1String("pid")).isDouble())
                how = {Answer::Error, 4000, QStringLiteral("child \"pid\" fails")};
            else if (!refused.isEmpty() && how.how == Answer::Ok)
                how = {Answer::Error, 4000, refused};
            if (how.how == Answer::Ok)
                c.activity = activity.isObject() ? activity : QJsonValue::Null;
            data = c.activity;
        } else if (command == QLatin1String("SUBSCRIBE")) {
            const QString event = json.value(QLatin1String("evt")).toString();
            if (how.how == Answer::Ok && !c.subscribed.contains(event))
                c.subscribed.append(event);
            data = QJsonObject {{QStringLiteral("evt"), event}};
        } else if (command != QLatin1String("SEND_ACTIVITY_JOIN_INVITE")
                   && command != QLatin1String("CLOSE_ACTIVITY_JOIN_REQUEST")
                   && how.how == Answer::Ok) {
            how = {Answer::Error, 4000, QStringLiteral("Invalid command: ") + command};
        }
        if (how.how == Answer::None)
            return;
        QJsonObject reply {{QStringLiteral("cmd"), command}, {QStringLiteral("nonce"), nonce}};
        if (how.how == Answer::Error) {
            reply.insert(QStringLiteral("evt"), QStringLiteral("ERROR"));
            reply.insert(QStringLiteral("data"),
                         QJsonObject {{QStringLiteral("code"), how.code},
                                      {QStringLiteral("message"), how.message}});
        } else {
            reply.insert(QStringLiteral("evt"), QJsonValue::Null);
            reply.insert(QStringLiteral("data"), data);
        }
        sendJson(&c, reply);
    }

    QString folder;
    int number = 0;
    int listening = -1;
    std::shared_ptr<QSocketNotifier> accepter;
    QList<Connection> connections;
    QList<Frame> record;
    QHash<QString, Answered> answers;
};

} // namespace LumoTest
