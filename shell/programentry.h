#pragma once

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <functional>

namespace Lumo {

// A message box that the program entry shows before the main window exists.
struct StartupMessage
{
    enum Kind { Information, Critical };
    Kind kind = Information;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::PlainText;
};

// The start-up steps of the program that come before the main window: the
// post-update command line and a lumo:// link argument. Message boxes go
// through one sink, so that a test can watch them instead of a modal loop.
class ProgramEntry final
{
public:
    using MessageSink = std::function<void(const StartupMessage &)>;

    // programFolder: the only folder from which update backups are deleted
    // (the folder of the program file by default).
    explicit ProgramEntry(QString websiteAddress, MessageSink showMessage = showMessageBox,
                          QString programFolder = QString());

    // arguments as QCoreApplication::arguments() gives them, the program path
    // first; rawArguments the same arguments as the bytes the process was
    // given, when they are known. Returns the pending lobby code, empty for
    // none.
    QString handleArguments(const QStringList &arguments, const QByteArrayList &rawArguments = {});

    // The lobby code a link carries, or an empty text when it fits no code.
    static QString lobbyCodeFromLink(const QString &link);

    // A backup that an install leaves: a file in the program folder whose
    // name ends with "~". Nothing else may be deleted on the command line's
    // word.
    static bool isUpdateBackup(const QString &path, const QString &programFolder);

    // The real sink: a modal QMessageBox without parent and a single Ok.
    static void showMessageBox(const StartupMessage &message);

private:
    void finishUpdate(const QStringList &arguments, const QByteArrayList &rawArguments);
    QString readLink(const QString &argument);
    void removeBackup(const QString &path) const;

    QString websiteAddress;
    MessageSink showMessage;
    QString programFolder;
};

// The whole of main: application object, scheme registration, arguments,
// identity, style sheet, main window, event loop.
int runLumo(int argc, char **argv);

// Applies ":/MaterialDark.qss" to the application; false when the resource
// cannot be read, which leaves the application unstyled.
bool applyStyleSheet();

} // namespace Lumo
