#pragma once

#include "preload.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <fcntl.h>

namespace LumoTest {

namespace TestEnvDetail {

struct HomeFolder
{
    const char *variable;
    const char *sub;
};

// The folders of a home, below its root, and the variables that name them.
constexpr HomeFolder homeFolders[] = {{"HOME", ""},
                                      {"XDG_CONFIG_HOME", "/.config"},
                                      {"XDG_DATA_HOME", "/.local/share"},
                                      {"XDG_CACHE_HOME", "/.cache"},
                                      {"XDG_STATE_HOME", "/.local/state"}};

} // namespace TestEnvDetail

// Makes the folders of a home at root and names them in environment, for a
// child with a home of its own; false when one cannot be made. The runtime
// folder stays the one environment has.
inline bool homeInto(const QString &root, QProcessEnvironment &environment)
{
    for (const TestEnvDetail::HomeFolder &folder : TestEnvDetail::homeFolders) {
        const QString path = root + QString::fromLatin1(folder.sub);
        if (!QDir().mkpath(path))
            return false;
        environment.insert(QString::fromLatin1(folder.variable), path);
    }
    return true;
}

// Points HOME and every XDG folder at a fresh temporary folder before the
// application object exists, so QSettings and QStandardPaths of the program
// under test never see the user's own files. The folder lives for the whole
// test program.
inline QTemporaryDir &isolatedHome()
{
    static QTemporaryDir dir;
    return dir;
}

inline void isolateEnvironment()
{
    // First thing in every test program, so also in one that a test started
    // with libraries preloaded.
    exitUnlessPreloaded();
    QTemporaryDir &home = isolatedHome();
    if (!home.isValid())
        qFatal("cannot create a temporary home folder");
    const QString root = home.path();
    for (const TestEnvDetail::HomeFolder &folder : TestEnvDetail::homeFolders) {
        const QString path = root + QString::fromLatin1(folder.sub);
        QDir().mkpath(path);
        qputenv(folder.variable, path.toLocal8Bit());
    }
    const QString runtime = root + "/.runtime";
    QDir().mkpath(runtime);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The offscreen platform with the screens that json describes (its
// configuration file's "screens" list), for tests of what depends on the
// size of a screen. Called after isolateEnvironment, before the application
// object exists.
inline void useOffscreenScreens(const QByteArray &json)
{
    const QString path = isolatedHome().filePath(QStringLiteral("screens.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size())
        qFatal("cannot write the screens' configuration");
    file.close();
    // Qt reads the platform's arguments as Latin-1, so a temporary folder
    // whose path holds other letters would name another file. The file is
    // named by a descriptor of this program's, open for as long as it runs.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        qFatal("cannot open the screens' configuration");
    qputenv("QT_QPA_PLATFORM",
            "offscreen:configfile=/proc/self/fd/" + QByteArray::number(descriptor));
}

// The text that the system gives for an error number, in this process's
// language, as the program's messages give it: a test compares that, never
// an English text, so that it passes whatever the system's language.
inline QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

inline QString fixturePath(const QString &name)
{
    return QStringLiteral(LUMO_FIXTURES_DIR) + QLatin1Char('/') + name;
}

} // namespace LumoTest

// Test entry points: like QTEST_*_MAIN, but with the isolated environment;
// first runs before anything else, prepare before the application object is
// made.
#define LUMO_TEST_MAIN_FROM(TestObject, AppClass, first, prepare) \
    int main(int argc, char **argv) \
    { \
        first; \
        LumoTest::isolateEnvironment(); \
        prepare; \
        AppClass app(argc, argv); \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }
#define LUMO_TEST_MAIN_IMPL(TestObject, AppClass, prepare) \
    LUMO_TEST_MAIN_FROM(TestObject, AppClass, LUMO_TEST_NOTHING_TO_PREPARE, prepare)

#define LUMO_TEST_NOTHING_TO_PREPARE static_cast<void>(0)
#define LUMO_TEST_MAIN_CORE(TestObject) \
    LUMO_TEST_MAIN_IMPL(TestObject, QCoreApplication, LUMO_TEST_NOTHING_TO_PREPARE)
#define LUMO_TEST_MAIN_GUI(TestObject) \
    LUMO_TEST_MAIN_IMPL(TestObject, QGuiApplication, LUMO_TEST_NOTHING_TO_PREPARE)
#define LUMO_TEST_MAIN_WIDGETS(TestObject) \
    LUMO_TEST_MAIN_IMPL(TestObject, QApplication, LUMO_TEST_NOTHING_TO_PREPARE)
#define LUMO_TEST_MAIN_WIDGETS_ON_SCREENS(TestObject, json) \
    LUMO_TEST_MAIN_IMPL(TestObject, QApplication, LumoTest::useOffscreenScreens(json))
// Started again with the library preloaded where it is not loaded yet.
#define LUMO_TEST_MAIN_PRELOADING(TestObject, AppClass, library) \
    LUMO_TEST_MAIN_FROM(TestObject, AppClass, \
                        if (!LumoTest::startAgainPreloading(library, argv)) return 1, \
                        LUMO_TEST_NOTHING_TO_PREPARE)
