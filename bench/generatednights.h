#pragma once

#include "eeparser.h"
#include "huntinfogenerator.h"
#include "loggen.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace LumoBench {

// The nights an analysis finds in a generated log of the given number of
// whole nights: each line read by the parser, each event stepped through the
// hunt state machine, as the program reads a player's log. For benchmarks of
// what is drawn from real nights.
inline QList<Lumo::NightInfo> analysedNights(uint64_t seed, int nights)
{
    LogGenerator log(seed);
    Lumo::EEParser parser(QString(), false);
    Lumo::HuntInfoGenerator machine;
    QObject::connect(&parser, &Lumo::EEParser::logEvent, &machine,
                     &Lumo::HuntInfoGenerator::onLogEvent);
    while (log.nightsOver < nights) {
        QString line = QString::fromUtf8(log.nextLine());
        parser.parseLine(line);
    }
    return *machine.nights();
}

} // namespace LumoBench
