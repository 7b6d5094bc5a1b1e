#pragma once

#include "reportimagejob.h"

namespace Lumo {

// Renders one night's timeline: the squad and average header, one column of
// 680 pixels per counted run with a row per logged event (icon, time since
// the run's start, label), and the footer. Like the summary generator it
// serves one job and works on its own copies in a worker thread.
class TimelineImageGenerator final : public ReportImageJob
{
    Q_OBJECT

public:
    explicit TimelineImageGenerator(const QString &filePath, const NightInfo &night,
                                    const QString &host, const QSet<QString> &squad,
                                    QObject *parent = nullptr);

    QImage *generateImage() override;
};

} // namespace Lumo
