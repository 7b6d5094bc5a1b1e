#pragma once

#include <QString>

namespace Lumo {

// The deployment's own values: where the broker and the update service are,
// the broker key, the product's web page, the Discord application id and the
// contact line. None of them is written in the source tree; each comes from
// its environment variable, else from lumo.ini beside the program, and is read
// once per process.
struct Configuration final
{
    QString brokerHost;
    int brokerPort = 8883;
    QString brokerKey; // user part ":" secret part; never logged
    QString brokerCaFile;
    QString updateHost;
    QString website;
    QString discordAppId;
    QString contact;

    static const Configuration &instance();

    // Reads the environment, then the INI file at iniPath (which may be
    // missing); instance() passes lumo.ini in the program's folder.
    static Configuration read(const QString &iniPath);
};

} // namespace Lumo
