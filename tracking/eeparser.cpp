#include "eeparser.h"

#include "filewatcher.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QThread>
#include <QTimer>

namespace Lumo {

namespace {

const QHash<QString, LogEventType> &exactMessages()
{
    static const QHash<QString, LogEventType> table = {
            {QStringLiteral("TeralystEncounter.lua: It's nighttime!"), NightBegin},
            {QStringLiteral("EidolonMP.lua: EIDOLONMP: Finalize Eidolon transition"),
             TeralystSpawn},
            {QStringLiteral("TeralystEncounter.lua: It's daytime!"), DayBegin},
            {QStringLiteral("TeralystAvatarScript.lua: Weakpoint Destroyed"), LimbBreak},
            {QStringLiteral("TeralystAvatarScript.lua: Teralyst Captured"), EidolonCapture},
            {QStringLiteral("TeralystAvatarScript.lua: Teralyst Killed"), EidolonKill},
            {QStringLiteral(
                     "SnapPickupToGround.lua: Snapping pickup to ground (DefaultArcanePickup)"),
             LootDrop},
            {QStringLiteral("TeralystEncounter.lua: Shrine enabled"), ShrineEnable},
            {QStringLiteral("TeralystEncounter.lua: Shrine disabled"), ShrineDisable},
            {QStringLiteral("TeralystEncounter.lua:      Eidolon spawning SUCCESS"), EidolonSpawn},
            {QStringLiteral("TeralystAvatarScript.lua: Wailing Song Complete - Teleporting"),
             EidolonTeleported},
            {QStringLiteral("EidolonMP.lua: EIDOLONMP: Level fully destroyed"), HostUnload},
            {QStringLiteral(
                     "TeralystEncounter.lua: Teralyst Escape complete. All Teralysts should be "
                     "gone now"),
             EidolonDespawn},
            {QStringLiteral("EidolonMP.lua: EIDOLONMP: TownTriggerFirstTouched"), DoorOpening},
            {QStringLiteral("EidolonMP.lua: EIDOLONMP: EnableDoor(WORLD,true)"), DoorOpened},
    };
    return table;
}

const QString squadJoinPrefix = QStringLiteral("Starting load for");
const QString hostJoinPrefix = QStringLiteral("Logged in ");
const QString shardInsertPrefix =
        QStringLiteral("TeralystEncounter.lua: A shard has been put in the Eidolon Shrine.");
const QString shardRemovePrefix =
        QStringLiteral("TeralystEncounter.lua: A shard has been removed from the Eidolon Shrine.");
// The game's stand-in before a player's name is known; it names nobody.
const QString placeholderName = QStringLiteral("Player");

// The first run of the digits 0-9 in the message, read in base 10: -1 when
// there is none, 0 when it does not fit a signed 32-bit integer.
int shardNumber(const QString &message)
{
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    qsizetype from = 0;
    while (from < message.size() && !isDigit(message.at(from)))
        ++from;
    if (from == message.size())
        return -1;
    qsizetype to = from;
    while (to < message.size() && isDigit(message.at(to)))
        ++to;
    bool ok = false;
    const int number = QStringView(message).sliced(from, to - from).toInt(&ok, 10);
    return ok ? number : 0;
}

// Whoever ends a parse interrupts its thread: a pass then stops at its next
// read, also in the middle of a log of gigabytes, where a queued stopParsing
// would only arrive after the whole pass.
bool interrupted()
{
    return QThread::currentThread()->isInterruptionRequested();
}

bool passesFilter(LogEventType type)
{
    return type == NightBegin || type == TeralystSpawn || type == HostJoin || type == DoorOpening
            || type == DoorOpened;
}

} // namespace

EEParser::EEParser(const QString &logPath, bool flag, QObject *parent)
    : QObject(parent)
    , logPath_(logPath)
    , flag_(flag)
    , settings(std::make_unique<QSettings>())
    , lineRegex(QStringLiteral("(\\d+\\.\\d+)\\s+(\\w+)\\s+\\[(\\w+)\\]\\s*\\:\\s*(.*)"))
    , squadJoinRegex(QStringLiteral("Starting load for\\s+(.+)"))
    , hostJoinRegex(QStringLiteral("Logged in\\s+(.+)\\s+\\("))
{
    // Queued logEvent connections need the name registered before the first
    // emission, whoever connects them.
    registerLogEventMetaType();
}

EEParser::~EEParser()
{
    endWatcher();
}

LogEventType EEParser::classifyMessage(const QString &message, int &value, QString &name) const
{
    value = -1;
    name.clear();
    const auto exact = exactMessages().constFind(message);
    if (exact != exactMessages().constEnd())
        return exact.value();

    if (message.startsWith(squadJoinPrefix) || message.startsWith(hostJoinPrefix)) {
        const bool squad = message.startsWith(squadJoinPrefix);
        const QRegularExpressionMatch match =
                (squad ? squadJoinRegex : hostJoinRegex).match(message);
        if (!match.hasMatch())
            return Invalid;
        const QString captured = match.captured(1);
        if (captured == placeholderName)
            return Invalid;
        name = captured;
        return squad ? SquadJoin : HostJoin;
    }
    if (message.startsWith(shardInsertPrefix)) {
        value = shardNumber(message);
        return ShardInsert;
    }
    if (message.startsWith(shardRemovePrefix))
        return ShardRemove;
    return Invalid;
}

QList<QByteArray> EEParser::leadingTexts()
{
    QList<QByteArray> texts;
    for (auto it = exactMessages().constBegin(); it != exactMessages().constEnd(); ++it)
        texts.append(it.key().toUtf8());
    for (const QString *prefix :
         {&squadJoinPrefix, &hostJoinPrefix, &shardInsertPrefix, &shardRemovePrefix})
        texts.append(prefix->toUtf8());
    return texts;
}

void EEParser::parseLine(QString &line)
{
    line = line.trimmed();
    if (line.isEmpty())
        return;
    const QRegularExpressionMatch match = lineRegex.match(line);
    if (!match.hasMatch())
        return;
    // QString reads numbers in the C locale: "." whatever the user's locale.
    const float time = match.capturedView(1).toFloat();
    const QString message = match.captured(4).trimmed();
    int value = -1;
    QString name;
    const LogEventType type = classifyMessage(message, value, name);
    if (type == Invalid)
        return;
    if (skipUntilNewHunt && !passesFilter(type))
        return;
    LogEvent e(eventCounter++, type, time, value, name);
    skipUntilNewHunt = type == HostUnload;
    emit logEvent(e);
}

void EEParser::parseBytes(QByteArrayView line)
{
    QString text = QString::fromUtf8(line);
    parseLine(text);
}

void EEParser::readNewText(QIODevice &file)
{
    readPos += scanner.scan(
            file, 2, [this](QByteArrayView line) { parseBytes(line); }, interrupted);
}

void EEParser::startOffline()
{
    emit parsingStarted();
    QFile file(logPath_);
    if (!file.open(QIODevice::ReadOnly)) {
        emit parsingError(file.errorString());
    } else {
        // Read as a stream in blocks: the same lines as reading the file
        // whole, without holding it in memory.
        scanner.scan(
                file, 0, [this](QByteArrayView line) { parseBytes(line); }, interrupted);
        file.close();
    }
    emit parsingFinished();
}

void EEParser::startLive()
{
    emit parsingStarted();
    live = true;

    watcher = new FileWatcher(nullptr, logPath_);
    auto *thread = new QThread;
    watcherThread = thread;
    watcher->moveToThread(thread);
    connect(thread, &QThread::started, watcher, &FileWatcher::start);
    // start() blocks for the whole watch; once it returns the thread must end
    // rather than sit in an event loop of its own.
    connect(thread, &QThread::started, thread, &QThread::quit, Qt::DirectConnection);
    connect(this, &EEParser::parsingFinished, watcher, &FileWatcher::stop, Qt::DirectConnection);
    // The watcher is deleted by this parser once its thread has ended, never
    // by that thread: the parser calls stop() on it from its own thread, and a
    // watcher whose loop ended by itself (its folder removed) must not vanish
    // under that call.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(watcher, &FileWatcher::fileChanged, this, &EEParser::onFileChanged,
            Qt::QueuedConnection);

    timer = new QTimer(this);
    timer->setInterval(1000);
    forceLogs = settings->value(QStringLiteral("force_logs"), false).toBool();
    connect(timer, &QTimer::timeout, this, &EEParser::onTick);
    timer->start();

    // Armed here, before the first read, rather than in the watcher's thread:
    // a removal or recreation of the log from now on waits in the kernel for
    // the loop, however late that thread gets to run. Without it, a log
    // replaced in between would be read on from where the old one ended.
    watcher->arm();

    QFile file(logPath_);
    if (file.open(QIODevice::ReadOnly)) {
        readPos = 0;
        readNewText(file);
        file.close();
    } else {
        emit parsingError(file.errorString());
    }

    thread->start(QThread::InheritPriority);
}

void EEParser::onTick()
{
    if (!QFileInfo::exists(logPath_))
        return;
    if (forceLogs) {
        // Only refreshes the file's metadata; reading is left to the watcher.
        [[maybe_unused]] const QDateTime modified = QFileInfo(logPath_).lastModified();
        return;
    }
    onFileChanged(true);
}

void EEParser::onFileChanged(bool exist)
{
    if (!live)
        return;
    if (!exist) {
        readPos = 0;
        emit parsingReset();
        return;
    }
    QFile file(logPath_);
    if (!file.open(QIODevice::ReadOnly)) {
        emit parsingError(file.errorString());
        return;
    }
    if (file.seek(readPos))
        readNewText(file);
    file.close();
}

void EEParser::stopParsing()
{
    live = false;
    if (timer)
        timer->stop();
    emit stopWatcher();
    emit parsingFinished();
    endWatcher();
}

void EEParser::reset()
{
    readPos = 0;
    eventCounter = 0;
    skipUntilNewHunt = true;
}

void EEParser::endWatcher()
{
    if (watcher)
        watcher->stop();
    if (watcherThread) {
        watcherThread->wait();
        // Its deleteLater may never be delivered once this thread stops.
        delete watcherThread.data();
    }
    delete watcher;
    watcher = nullptr;
}

} // namespace Lumo
