#include "configuration.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

namespace Lumo {

const Configuration &Configuration::instance()
{
    static const Configuration config =
            read(QCoreApplication::applicationDirPath() + QStringLiteral("/lumo.ini"));
    return config;
}

Configuration Configuration::read(const QString &iniPath)
{
    const bool haveFile = QFileInfo(iniPath).isFile();
    QSettings ini(iniPath, QSettings::IniFormat);
    const auto value = [&](const char *variable, const char *key) {
        const QString fromEnvironment = qEnvironmentVariable(variable).trimmed();
        if (!fromEnvironment.isEmpty() || !haveFile)
            return fromEnvironment;
        return ini.value(QLatin1String(key)).toString().trimmed();
    };

    Configuration config;
    config.brokerHost = value("LUMO_BROKER_HOST", "broker_host");
    bool portOk = false;
    const int port = value("LUMO_BROKER_PORT", "broker_port").toInt(&portOk);
    if (portOk && port > 0 && port <= 65535)
        config.brokerPort = port;
    config.brokerKey = value("LUMO_BROKER_KEY", "broker_key");
    config.brokerCaFile = value("LUMO_BROKER_CAFILE", "broker_cafile");
    config.updateHost = value("LUMO_UPDATE_HOST", "update_host");
    config.website = value("LUMO_WEBSITE", "website");
    config.discordAppId = value("LUMO_DISCORD_APP_ID", "discord_app_id");
    config.contact = value("LUMO_CONTACT", "contact");
    return config;
}

} // namespace Lumo
