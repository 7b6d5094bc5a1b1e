#include "configuration.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>

namespace Lumo {

namespace {

// lumo.ini is written by hand: one "key = value" a line, the value taken
// whole as it stands. Qt's own INI reader would make a value with a comma a
// list and lose it (a contact line, a broker secret), and would take a ";"
// in it for the start of a comment. A value wholly between double quotes
// loses them, as files written for that reader still have them. Lines of a
// section other than [General] belong to no key of ours, as they did there.
QHash<QString, QString> readIniFile(const QString &path)
{
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    QByteArray content = file.readAll();
    if (content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    bool inGeneral = true;
    for (const QByteArray &rawLine : content.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))
            || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inGeneral = line.compare(QLatin1String("[General]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inGeneral || equals <= 0)
            continue;
        QString value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"'))
            && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        values.insert(line.left(equals).trimmed(), value);
    }
    return values;
}

} // namespace

const Configuration &Configuration::instance()
{
    static const Configuration config =
            read(QCoreApplication::applicationDirPath() + QStringLiteral("/lumo.ini"));
    return config;
}

Configuration Configuration::read(const QString &iniPath)
{
    const QHash<QString, QString> ini = readIniFile(iniPath);
    const auto value = [&](const char *variable, const char *key) {
        const QString fromEnvironment = qEnvironmentVariable(variable).trimmed();
        if (!fromEnvironment.isEmpty())
            return fromEnvironment;
        return ini.value(QLatin1String(key)).trimmed();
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
