#pragma once

#include "lumowindow.h"
#include "programentry.h"
#include "watchedchild.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cstdio>
#include <functional>

// The real program in a child process of a test: started as main starts it,
// with what it needs in the environment, and watched from the moment its
// main window is shown, so that the test can close the window as a user
// would, once the program has got where the test wants it.
namespace LumoTest {

using ProgramWatch = std::function<void(Lumo::LUMOWindow *window)>;

inline ProgramWatch &programWatch()
{
    static ProgramWatch watch;
    return watch;
}

class ProgramWindowShown final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<Lumo::LUMOWindow *>(watched);
        if (window && event->type() == QEvent::Show && !seen) {
            seen = true;
            programWatch()(window);
        }
        return false;
    }

private:
    bool seen = false;
};

inline int runProgram(char *programFile, ProgramWatch watch)
{
    programWatch() = std::move(watch);
    char *arguments[] = {programFile, nullptr};
    int count = 1;
    const int code = Lumo::runLumo(count, arguments);
    // Only the program's own application is watched, not one that the child
    // makes after it.
    programWatch() = nullptr;
    return code;
}

} // namespace LumoTest

// Runs inside the constructor of every application object, before the
// program's own code after it. Not qApp: that names the object as a
// QApplication, which a later QCoreApplication of the child is not.
static void lumoWatchProgramWindow()
{
    if (LumoTest::programWatch()) {
        QCoreApplication *application = QCoreApplication::instance();
        application->installEventFilter(new LumoTest::ProgramWindowShown(application));
    }
}
Q_COREAPP_STARTUP_FUNCTION(lumoWatchProgramWindow)
