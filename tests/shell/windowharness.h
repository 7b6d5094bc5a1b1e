#pragma once

#include "recordingclient.h"
#include "runagain.h"
#include "testbroker.h"
#include "threads.h"

#include "elidedlabel.h"
#include "livefeedbackoverlay.h"
#include "lobbyenvelope.h"
#include "lumowindow.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QtTest>

#include <functional>
#include <memory>
#include <utility>

namespace LumoTest {

// The window's title in each state of its lobby link.
inline const QString connectingTitle = QStringLiteral("LUMO 2.0.0 [Connecting]");
inline const QString onlineTitle = QStringLiteral("LUMO 2.0.0 [Online]");
inline const QString offlineTitle = QStringLiteral("LUMO 2.0.0 [Offline]");
// A host nobody runs: joining its lobby only subscribes to its topic.
inline const QString someHostCode =
        QStringLiteral("qv4k9wfedcba9876543210fedc:00112233445566778899");

// One of the window's own widgets or layouts: the settings dialog, a child of
// the window, holds some of the same names.
template<typename T>
T *own(Lumo::LUMOWindow &window, const QString &name)
{
    if (auto *direct = window.findChild<T *>(name, Qt::FindDirectChildrenOnly))
        return direct;
    return window.centralWidget()->findChild<T *>(name);
}

inline QPushButton *button(Lumo::LUMOWindow &window, const char *name)
{
    return own<QPushButton>(window, QLatin1String(name));
}

// The whole code the window holds; the label may show it cut to fit.
inline QString lobbyCodeLabel(Lumo::LUMOWindow &window)
{
    return own<Lumo::ElidedLabel>(window, QStringLiteral("lblLobbyId"))->wholeText();
}

inline QSystemTrayIcon *trayIcon(Lumo::LUMOWindow &window)
{
    return window.findChild<QSystemTrayIcon *>();
}

inline QList<Lumo::LiveFeedbackOverlay *> visibleOverlays()
{
    QList<Lumo::LiveFeedbackOverlay *> shown;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *overlay = qobject_cast<Lumo::LiveFeedbackOverlay *>(w);
            overlay && overlay->isVisible())
            shown.append(overlay);
    }
    return shown;
}

inline Lumo::LiveFeedbackOverlay *visibleOverlay()
{
    const QList<Lumo::LiveFeedbackOverlay *> shown = visibleOverlays();
    return shown.isEmpty() ? nullptr : shown.first();
}

inline QString feedbackText(Lumo::LiveFeedbackOverlay *overlay)
{
    return overlay ? overlay->findChild<QLabel *>("lblFeedback")->text() : QString();
}

inline QString feedbackText()
{
    return feedbackText(visibleOverlay());
}

inline QString limbsText(Lumo::LiveFeedbackOverlay *overlay)
{
    if (!overlay)
        return QString();
    auto *label = overlay->findChild<QLabel *>("lblLimbs");
    return label->isVisible() ? label->text() : QString();
}

inline QString limbsText()
{
    return limbsText(visibleOverlay());
}

// Appends the lines as the game does: CRLF after each, one write, each line a
// quarter second of game time after the one before; a message without a
// channel word is a script's. Two lines of noise follow, since the live
// reader holds back the last two lines of every pass.
inline bool appendGameLines(const QString &path, double &gameTime,
                            const QList<QByteArray> &messages)
{
    QFile log(path);
    if (!log.open(QIODevice::Append))
        return false;
    QByteArray text;
    const QList<QByteArray> noise = {"Sys [Info]: Net.lua: ping", "Sys [Info]: Net.lua: ping"};
    for (const QByteArray &message : messages + noise) {
        const QByteArray line = message.startsWith("Sys ") ? message : "Script [Info]: " + message;
        text += QByteArray::number(gameTime, 'f', 3) + ' ' + line + "\r\n";
        gameTime += 0.25;
    }
    return log.write(text) == text.size();
}

// The names that scope the settings store, and the version the program
// compiles in.
inline void nameProgram()
{
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
    QCoreApplication::setApplicationVersion("2.0.0.0");
}

// A TLS broker on loopback for the windows of one test program. The program
// reads its configuration once, so start() has to come before the first
// window is made.
class WindowBroker final
{
public:
    bool start(QString *error)
    {
        if (!certs.create(error))
            return false;
        server = std::make_unique<TestBroker>(certs);
        if (!server->start(error))
            return false;
        qputenv("LUMO_BROKER_HOST", server->host().toUtf8());
        qputenv("LUMO_BROKER_PORT", QByteArray::number(server->port()));
        qputenv("LUMO_BROKER_KEY", server->key().toUtf8());
        qputenv("LUMO_BROKER_CAFILE", certs.caFile.toUtf8());
        return true;
    }

    TestBroker &broker() { return *server; }
    QString caFile() const { return certs.caFile; }
    // The folder of the TLS files, which a run of the program again can
    // take (TestCertificates::sharedFolder).
    QString certificateFolder() const { return certs.folder(); }

    // Subscriptions the broker has taken so far, over all its runs.
    int subscriptions() { return server->count(QStringLiteral("Received SUBSCRIBE from")); }

private:
    TestCertificates certs;
    std::unique_ptr<TestBroker> server;
};

// The window test's functions run again with the lobby link's thread held
// up (LumoTest::startWithThreadHeldUp), each in a run of its own. The runs
// start with the test program, in its initTestCase, so that their holds,
// which are waits on real time, pass while its other functions run; the
// function withTheLobbyLinkHeldUp waits for them, and starts them itself
// when the command line left it alone. A run takes the program's TLS files.
class LobbyLinkHeldUp final
{
public:
    LobbyLinkHeldUp(QStringList functions, QByteArray library)
        : functions(std::move(functions))
        , library(std::move(library))
    { }

    // From initTestCase, once the broker has started.
    void startWith(const QObject &test, const WindowBroker &server)
    {
        if (!isRunAgain() && commandLineRuns(test, "withTheLobbyLinkHeldUp"))
            start(server);
    }

    // From withTheLobbyLinkHeldUp.
    bool passed(const WindowBroker &server, QByteArray *output)
    {
        if (!runs)
            start(server);
        return runs->passed(output);
    }

private:
    void start(const WindowBroker &server)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(TestCertificates::sharedFolder),
                           server.certificateFolder());
        runs = startWithThreadHeldUp(functions, QStringLiteral("MQTT"), library, environment);
    }

    QStringList functions;
    QByteArray library;
    std::unique_ptr<RunsAgain> runs;
};

// A host that no window runs: it publishes to the lobby of its code as a
// LUMO host does.
class StandInHost final
{
public:
    StandInHost(TestBroker &broker, const QString &code)
        : recorder(broker)
        , topic(QString(code).replace(QLatin1Char(':'), QLatin1Char('/')))
    { }

    bool connect(const QString &caFile) { return recorder.connectAndWait(caFile); }

    // Sends the text on the channel again until shown() holds: a VS window's
    // subscription may still be on its way to the broker.
    bool sendUntil(int channel, const QString &text, const std::function<bool()> &shown)
    {
        const QByteArray envelope =
                Lumo::LobbyEnvelope::make(text, channel, topic, QStringLiteral("2.0.0"));
        return QTest::qWaitFor(
                [&] {
                    recorder.client.publish(topic, envelope, 0, false);
                    return QTest::qWaitFor(shown, 200);
                },
                30000);
    }

private:
    RecordingClient recorder;
    QString topic;
};

// Stands in for the user at the window's boxes and its lobby code question:
// records what was shown and answers from a list (an empty list cancels).
struct WindowPrompts
{
    struct Box
    {
        QString title;
        QString text;
    };
    struct Question
    {
        QString title;
        QString label;
        QString text;
    };

    QList<Box> boxes;
    QList<Question> questions;
    QStringList answers;

    void attach(Lumo::LUMOWindow &window)
    {
        window.setCriticalBox([this](QWidget *parent, const QString &title, const QString &text) {
            Q_UNUSED(parent);
            boxes.append({title, text});
        });
        window.setTextQuestion([this](QWidget *parent, const QString &title, const QString &label,
                                      const QString &text) {
            Q_UNUSED(parent);
            questions.append({title, label, text});
            return answers.isEmpty() ? QString() : answers.takeFirst();
        });
    }

    QStringList boxTexts() const
    {
        QStringList texts;
        for (const Box &box : boxes)
            texts.append(box.title + QStringLiteral(" / ") + box.text);
        return texts;
    }
};

// Everything the window did to its title and to the Reconnect button, in
// order.
class WindowTrace final : public QObject
{
public:
    explicit WindowTrace(Lumo::LUMOWindow &window)
        : reconnect(button(window, "btnReconnect"))
    {
        connect(&window, &QWidget::windowTitleChanged, this,
                [this](const QString &title) { steps.append(title); });
        reconnect->installEventFilter(this);
    }

    const QStringList &seen() const { return steps; }
    QStringList take() { return std::exchange(steps, {}); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == reconnect && event->type() == QEvent::EnabledChange)
            steps.append(reconnect->isEnabled() ? QStringLiteral("reconnect on")
                                                : QStringLiteral("reconnect off"));
        return false;
    }

private:
    QPushButton *reconnect;
    QStringList steps;
};

inline bool waitForTitle(Lumo::LUMOWindow &window, const QString &title, int timeoutMs = 30000)
{
    return QTest::qWaitFor([&] { return window.windowTitle() == title; }, timeoutMs);
}

// Waits until the window is online and shows its lobby code. The lobby link
// sends the code in a signal of its own right after the one that says it
// is connected, and its thread may be held up between the two: the title
// alone can say "[Online]" while the code is still on its way.
inline bool waitUntilOnline(Lumo::LUMOWindow &window, int timeoutMs = 30000)
{
    return QTest::qWaitFor(
            [&] {
                return window.windowTitle() == onlineTitle && !lobbyCodeLabel(window).isEmpty();
            },
            timeoutMs);
}

// Waits until everything the window was sent so far, the window system's
// reports included, has reached it.
inline bool windowCaughtUp(Lumo::LUMOWindow &window)
{
    bool ran = false;
    QMetaObject::invokeMethod(
            &window, [&ran] { ran = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return ran; }, 30000);
}

// A live run shows the overlay and the tray icon and keeps the main window
// minimized; nothing of it is left once the run has ended.
inline bool inLiveRun(Lumo::LUMOWindow &window)
{
    return window.isMinimized() && trayIcon(window)->isVisible();
}

inline bool restoredAfterRun(Lumo::LUMOWindow &window)
{
    return !window.isMinimized() && !trayIcon(window)->isVisible();
}

// A test's column "way" with a row for each way that endRunAs knows.
inline void addRunEndingWays()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("tray Stop Feedback") << QStringLiteral("tray action");
    QTest::newRow("tray double click") << QStringLiteral("tray double click");
    QTest::newRow("overlay double click") << QStringLiteral("overlay double click");
    QTest::newRow("restoring the window") << QStringLiteral("restore");
}

// Ends the live run as a user does: "tray action" (the tray menu's Stop
// Feedback), "tray double click", "overlay double click", or "restore" (the
// minimized main window restored).
inline void endRunAs(Lumo::LUMOWindow &window, const QString &way)
{
    QSystemTrayIcon *tray = trayIcon(window);
    if (way == QLatin1String("tray action"))
        tray->contextMenu()->actions().first()->trigger();
    else if (way == QLatin1String("tray double click"))
        emit tray->activated(QSystemTrayIcon::DoubleClick);
    else if (way == QLatin1String("overlay double click"))
        QTest::mouseDClick(visibleOverlay()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                           QPoint(5, 5));
    else
        window.showNormal();
}

} // namespace LumoTest
