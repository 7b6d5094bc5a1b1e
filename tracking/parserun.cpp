#include "parserun.h"

#include "eeparser.h"
#include "huntinfogenerator.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QThread>

#include <utility>

namespace Lumo {

ParseRun::ParseRun(const QString &logPath, Mode mode, QObject *parent)
    : QObject(parent)
    , parser(new EEParser(logPath, false, nullptr))
    , machine(new HuntInfoGenerator(nullptr))
    , thread(new QThread)
{
    parser->moveToThread(thread);

    connect(parser, &EEParser::logEvent, machine, &HuntInfoGenerator::onLogEvent);
    if (mode == Mode::Live) {
        connect(parser, &EEParser::parsingReset, machine, &HuntInfoGenerator::resetHuntInfo);
        connect(this, &ParseRun::stopRequested, parser, &EEParser::stopParsing);
    }
    connect(thread, &QThread::started, parser,
            mode == Mode::Live ? &EEParser::startLive : &EEParser::startOffline);
    // The thread quits from within itself: whoever waits for it to end may
    // be the thread this run lives in, which then delivers nothing.
    connect(parser, &EEParser::parsingFinished, thread, &QThread::quit, Qt::DirectConnection);
    connect(parser, &EEParser::parsingFinished, parser, &QObject::deleteLater);

    connect(parser, &EEParser::parsingStarted, this, [this] {
        if (!stopAsked)
            emit parsingStarted();
    });
    connect(parser, &EEParser::parsingError, this, [this](const QString &error) {
        if (!stopAsked)
            emit parsingError(error);
    });
    connect(parser, &EEParser::parsingFinished, this, [this] {
        if (!stopAsked)
            emit parsingFinished();
        // Only now: the receivers of parsingFinished take the nights first.
        if (machine)
            machine->deleteLater();
    });
    connect(thread, &QThread::finished, this, &ParseRun::threadFinished);
}

ParseRun::~ParseRun()
{
    stop();
    if (!started) {
        delete parser;
        delete thread;
    } else if (wait(QDeadlineTimer(shutdownMs))) {
        delete thread;
    } else {
        qWarning().noquote() << QStringLiteral("A parser's thread did not end within %1 ms; "
                                               "leaving it behind")
                                        .arg(shutdownMs);
    }
    delete machine;
}

void ParseRun::start()
{
    if (std::exchange(started, true))
        return;
    thread->start();
}

void ParseRun::stop()
{
    if (std::exchange(stopAsked, true))
        return;
    // What the state machine still gets from the parser (events already
    // queued, a last pass) goes nowhere.
    if (machine)
        machine->disconnect();
    if (!started || !thread)
        return;
    thread->requestInterruption();
    emit stopRequested();
}

bool ParseRun::wait(QDeadlineTimer deadline)
{
    return !thread || thread->wait(deadline);
}

void ParseRun::threadFinished()
{
    // finished comes just before the thread itself ends.
    thread->wait();
    delete thread;
    deleteLater();
}

} // namespace Lumo
