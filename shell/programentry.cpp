#include "programentry.h"
#include "configuration.h"

#include "lobbylink.h"
#include "lumowindow.h"
#include "platformchoice.h"
#include "urlschemeregistration.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace Lumo {

namespace {

constexpr int backupRetryMs = 5000;

void refuseBackup(const QString &path, const char *reason)
{
    qWarning().noquote() << "Update: not deleting" << path << reason;
}

} // namespace

ProgramEntry::ProgramEntry(QString websiteAddress, MessageSink showMessage, QString programFolder)
    : websiteAddress(std::move(websiteAddress))
    , showMessage(std::move(showMessage))
    , programFolder(programFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                            : std::move(programFolder))
{ }

QString ProgramEntry::handleArguments(const QStringList &arguments,
                                      const QByteArrayList &rawArguments)
{
    const QStringList args = arguments.mid(1);
    if (args.size() >= 4 && args.first() == QLatin1String("update")) {
        finishUpdate(args, rawArguments.mid(1));
        return QString();
    }
    if (args.size() == 1 && args.first().startsWith(QLatin1String("lumo://")))
        return readLink(args.first());
    return QString();
}

void ProgramEntry::finishUpdate(const QStringList &args, const QByteArrayList &rawArgs)
{
    // args[1], the process id of the instance that installed, is not needed:
    // that instance ends by itself once it has started this one.
    const QString version = args.at(2);
    for (qsizetype i = 3; i < args.size(); ++i) {
        // A name whose bytes are no valid text was decoded with stand-ins, and
        // the text would name another file: only the very bytes given may go.
        if (!rawArgs.isEmpty()
            && (i >= rawArgs.size() || QFile::encodeName(args.at(i)) != rawArgs.at(i))) {
            refuseBackup(args.at(i), "- the name is not valid text");
            continue;
        }
        removeBackup(args.at(i));
    }
    qInfo().noquote() << "Update: now running version" << version;

    const QString text = "Successfully updated LUMO to version " + version.toHtmlEscaped()
            + ". To learn about the latest features visit " + "<a href='" + websiteAddress + "'>"
            + websiteAddress + "</a>";
    showMessage({StartupMessage::Information, "Updated Successfully", text, Qt::RichText});
}

bool ProgramEntry::isUpdateBackup(const QString &path, const QString &programFolder)
{
    // The install names every backup in its plain form. Another spelling is
    // refused, not read on paper: the system follows a link before it takes
    // the ".." after it, so "folder/link/../x~" may lie anywhere, while
    // QFileInfo would place it in "folder".
    if (QDir::cleanPath(path) != path)
        return false;
    const QFileInfo file(path);
    if (!file.isAbsolute() || file.fileName().size() < 2 || !file.fileName().endsWith('~'))
        return false;
    if (file.exists() && !file.isFile())
        return false;
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return !folder.isEmpty() && folder == QFileInfo(programFolder).canonicalFilePath();
}

void ProgramEntry::removeBackup(const QString &path) const
{
    if (!isUpdateBackup(path, programFolder)) {
        refuseBackup(path, "- not a backup in the program folder");
        return;
    }
    if (QFile::remove(path))
        return;
    // An old program file may still be held open while the installing
    // instance ends; one more try later, whose outcome is not looked at.
    QTimer::singleShot(backupRetryMs, Qt::CoarseTimer, [path] { QFile::remove(path); });
}

QString ProgramEntry::readLink(const QString &argument)
{
    if (argument.startsWith(QLatin1String("lumo://run")) || argument == QLatin1String("lumo://")
        || argument == QLatin1String("lumo:///"))
        return QString();

    const QString code = lobbyCodeFromLink(argument);
    if (code.isEmpty())
        showMessage({StartupMessage::Critical, "Invalid URI", "Provided URI format is invalid",
                     Qt::PlainText});
    return code;
}

QString ProgramEntry::lobbyCodeFromLink(const QString &link)
{
    return LobbyLink::codeFromLink(link);
}

void ProgramEntry::showMessageBox(const StartupMessage &message)
{
    QMessageBox box(message.kind == StartupMessage::Critical ? QMessageBox::Critical
                                                             : QMessageBox::Information,
                    message.title, message.text, QMessageBox::Ok);
    box.setTextFormat(message.format);
    if (message.format == Qt::RichText)
        box.setTextInteractionFlags(Qt::TextBrowserInteraction);
    box.exec();
}

bool applyStyleSheet()
{
    QFile file(":/MaterialDark.qss");
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    qApp->setStyleSheet(stream.readAll());
    return true;
}

int runLumo(int argc, char **argv)
{
    // Qt settles its window system when the application object is made,
    // from its own -platform option among others.
    QByteArrayList commandLine;
    for (int i = 0; i < argc; ++i)
        commandLine << QByteArray(argv[i]);
    QByteArray platform =
            PlatformChoice::forSession(QProcessEnvironment::systemEnvironment(), commandLine);
    char platformOption[] = "-platform";
    std::vector<char *> arguments(argv, argv + argc);
    if (!platform.isEmpty())
        arguments.insert(arguments.begin() + std::min(argc, 1), {platformOption, platform.data()});
    // Qt takes its options out of the list again, and counts it down.
    argc = int(arguments.size());
    arguments.push_back(nullptr);
    argv = arguments.data();

    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(LUMO_VERSION);

    UrlSchemeRegistration(QCoreApplication::applicationFilePath()).registerScheme();

    // argv as the application left it, without the options Qt took for
    // itself: the same arguments as arguments(), before they were decoded.
    QByteArrayList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QByteArray(argv[i]);
    const QString pendingLobbyCode =
            ProgramEntry(Configuration::instance().website)
                    .handleArguments(QCoreApplication::arguments(), rawArguments);

    // Only now: neither the update handling nor the link may read settings.
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");

    applyStyleSheet();

    LUMOWindow window(pendingLobbyCode, nullptr);
    window.show();
    return app.exec();
}

} // namespace Lumo
