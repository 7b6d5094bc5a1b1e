#pragma once

#include "reportimagejob.h"

namespace Lumo {

// Renders one night's hunt summary, 1200 pixels wide: the squad and average
// header, one block of three rows per counted run, and the footer. One
// generator serves one job; it works on its own copies, so it may run in a
// worker thread while the nights list stays in the GUI thread.
class HuntImageGenerator final : public ReportImageJob
{
    Q_OBJECT

public:
    explicit HuntImageGenerator(const QString &filePath, const NightInfo &night,
                                const QString &host, const QSet<QString> &squad,
                                QObject *parent = nullptr);

    QImage *generateImage() override;
};

} // namespace Lumo
