#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QDeadlineTimer;
class QThread;

namespace Lumo {

class EEParser;
class HuntInfoGenerator;

// One parse of the game log: a parser in a thread of its own, feeding a hunt
// state machine that lives in this object's thread. The run ends once the
// parser has finished: its thread has quit, the parser and the state machine
// are gone, and the run deletes itself.
//
// stop() ends a run early, between two reads of the log; from then on no
// signal of the run or of its state machine reaches anybody, so a run that is
// being replaced cannot feed the texts of its hunt to anyone while it winds
// down.
class ParseRun final : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Offline, Live };

    ParseRun(const QString &logPath, Mode mode, QObject *parent = nullptr);
    // Stops the run and waits for its thread for at most shutdownMs; a thread
    // that is still reading then is left behind, since a running thread
    // cannot be deleted.
    ~ParseRun() override;

    static constexpr int shutdownMs = 5000;

    // The run's hunt state machine, until the parser has finished. Its
    // signals are for the caller to connect, before start().
    HuntInfoGenerator *huntInfo() const { return machine.data(); }

    // Starts the parser's thread; the connections to this run's signals and
    // to the state machine's must be in place by then.
    void start();
    // Asks the parse to end, once; a run never started is only undone.
    void stop();
    bool isStopped() const { return stopAsked; }
    // Whether the run's thread ended before the deadline; true when it has
    // none (never started, or deleted already).
    bool wait(QDeadlineTimer deadline);

signals:
    // The parser's own signals, passed on in this object's thread for as
    // long as the run has not been stopped.
    void parsingStarted();
    void parsingFinished();
    void parsingError(QString error);

    // Ours: reaches the parser in its thread, queued behind what it was sent
    // before.
    void stopRequested();

private:
    void threadFinished();

    // Lives in the parser's thread and goes there: only touched before the
    // run starts.
    EEParser *parser = nullptr;
    QPointer<HuntInfoGenerator> machine;
    QPointer<QThread> thread;
    bool started = false;
    bool stopAsked = false;
};

} // namespace Lumo
