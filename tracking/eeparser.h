#pragma once

#include "logevent.h"
#include "logscanner.h"

#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>

#include <memory>

class QIODevice;
class QSettings;
class QThread;
class QTimer;

namespace Lumo {

class FileWatcher;

// Turns the game's log into log events, reading a whole log once (offline) or
// following it while the game appends to it (live). It runs in a thread of
// its own, started through that thread's started signal; all of its slots,
// its timer and its passes run there, so it needs no lock.
class EEParser final : public QObject
{
    Q_OBJECT
public:
    explicit EEParser(const QString &logPath, bool flag, QObject *parent = nullptr);
    ~EEParser() override;

    QString logPath() const { return logPath_; }
    void setLogPath(const QString &path) { logPath_ = path; }
    qint64 readPosition() const { return readPos; }
    void setReadPosition(qint64 position) { readPos = position; }
    bool flag() const { return flag_; }
    void setFlag(bool flag) { flag_ = flag; }

    // The type of a trimmed message; value and name receive the shard number
    // and the player name where the type carries them (-1 and empty else).
    LogEventType classifyMessage(const QString &message, int &value, QString &name) const;

    // The texts that recognised messages begin with, as UTF-8: the exact
    // messages and the four prefixes.
    static QList<QByteArray> leadingTexts();

    // One live pass over an opened log, from the device's position to its
    // end; the last two pieces are held back for the next pass.
    void readNewText(QIODevice &file);

public slots:
    void startOffline();
    void startLive();
    void reset();
    void parseLine(QString &line);
    void stopParsing();

signals:
    void parsingStarted();
    void parsingFinished();
    void parsingReset();
    void parsingError(QString error);
    void logEvent(Lumo::LogEvent &e);
    void stopWatcher();

private slots:
    void onFileChanged(bool exist);

private:
    void parseBytes(QByteArrayView line);
    void onTick();
    // Ends the watcher's loop and waits for its thread, which returns at once
    // because the loop's wait is cut short.
    void endWatcher();

    QString logPath_;
    bool flag_ = false;
    std::unique_ptr<QSettings> settings;
    // 64 bits so that a log past 2 GiB keeps being followed.
    qint64 readPos = 0;
    int eventCounter = 0;
    QRegularExpression lineRegex;
    FileWatcher *watcher = nullptr;
    bool skipUntilNewHunt = true;

    QRegularExpression squadJoinRegex;
    QRegularExpression hostJoinRegex;
    QPointer<QThread> watcherThread;
    QTimer *timer = nullptr;
    bool forceLogs = false;
    // Set from startLive until stopParsing; late wake-ups are ignored after it.
    bool live = false;
    LogScanner scanner {leadingTexts()};
};

} // namespace Lumo
