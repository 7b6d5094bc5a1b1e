#pragma once

#include "huntimagegenerator.h"
#include "nightinfo.h"
#include "reportimagejob.h"
#include "timelineimagegenerator.h"

#include <QString>

#include <memory>

// The two reports as the image jobs that make them, for the tests that
// treat both alike.
namespace ReportsTest {

enum Report { Summary, Timeline };

inline std::unique_ptr<Lumo::ReportImageJob> jobFor(Report report, const QString &path,
                                                    const Lumo::NightInfo &night)
{
    if (report == Summary)
        return std::make_unique<Lumo::HuntImageGenerator>(path, night, night.host(), night.squad());
    return std::make_unique<Lumo::TimelineImageGenerator>(path, night, night.host(), night.squad());
}

} // namespace ReportsTest
