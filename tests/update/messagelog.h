#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace LumoTest {

// Records the log messages of every thread (the updater logs from its own)
// while it exists, and passes them on to the handler it replaced.
class MessageLog final
{
public:
    MessageLog()
    {
        QMutexLocker lock(&mutex());
        current() = this;
        previous = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(previous);
        QMutexLocker lock(&mutex());
        current() = nullptr;
    }
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    // The texts of one kind of message, in the order they came.
    QStringList texts(QtMsgType type) const
    {
        QMutexLocker lock(&mutex());
        QStringList out;
        for (const auto &[t, text] : seen)
            if (t == type)
                out.append(text);
        return out;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QtMessageHandler next = nullptr;
        {
            QMutexLocker lock(&mutex());
            if (MessageLog *log = current()) {
                log->seen.append({type, text});
                next = log->previous;
            }
        }
        if (next)
            next(type, context, text);
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static MessageLog *&current()
    {
        static MessageLog *log = nullptr;
        return log;
    }

    QtMessageHandler previous = nullptr;
    QList<std::pair<QtMsgType, QString>> seen;
};

} // namespace LumoTest
