#pragma once

#include "serverchild.h"
#include "testenv.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <unistd.h>

// An X server of the test program's own (Xvfb on a display that it picks
// itself, -displayfd), with a window manager and a tray host that tests
// start and stop, and a connection of the test's own that reads what the
// server holds: the stacking order, the input focus, window properties.
namespace LumoTest {

namespace XDetail {

template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T>
Reply<T> reply(T *value)
{
    return Reply<T>(value, &std::free);
}

} // namespace XDetail

// The X server, started before the application object so that the test
// program runs on it (Qt's xcb platform). Where it cannot start, the
// program runs offscreen and every test skips with the reason.
class XServer final
{
public:
    static XServer &instance()
    {
        static XServer server;
        return server;
    }

    // From the test's main, after isolateEnvironment and before the
    // application object.
    void startBeforeApplication()
    {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            failure = QStringLiteral("no pipe for Xvfb's display number");
            return;
        }
        const QString log = isolatedHome().filePath("xvfb.log");
        failure = server.start(QStringLiteral("Xvfb"),
                               {"-displayfd", QByteArray::number(pipeEnds[1]), "-screen", "0",
                                "1280x720x24", "-nolisten", "tcp", "-noreset"},
                               {}, log, pipeEnds[1]);
        ::close(pipeEnds[1]);
        // Xvfb writes the number once it takes connections; a bound for a
        // server that never gets there.
        QByteArray number;
        pollfd wait {pipeEnds[0], POLLIN, 0};
        while (failure.isEmpty() && !number.endsWith('\n') && ::poll(&wait, 1, 60000) > 0) {
            char byte;
            if (::read(pipeEnds[0], &byte, 1) != 1)
                break;
            number += byte;
        }
        ::close(pipeEnds[0]);
        if (failure.isEmpty() && !number.endsWith('\n')) {
            QFile output(log);
            output.open(QIODevice::ReadOnly);
            failure = QStringLiteral("Xvfb did not start: ")
                    + QString::fromLocal8Bit(output.readAll().trimmed());
            server.stop();
        }
        if (!failure.isEmpty())
            return;
        name = ':' + number.trimmed();
        qputenv("DISPLAY", name);
        qputenv("QT_QPA_PLATFORM", "xcb");
        // No desktop's session bus: Qt's tray icon then looks for a tray on
        // this display only.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("WAYLAND_DISPLAY");
    }

    bool running() const { return server.running(); }
    QString reason() const { return failure; }
    QByteArray display() const { return name; }

private:
    XServer() = default;

    ServerChild server;
    QByteArray name;
    QString failure;
};

// A connection of the test's own to the test's X server.
class XConnection final
{
public:
    XConnection()
        : connection(xcb_connect(XServer::instance().display().constData(), nullptr))
    {
        if (ok())
            root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    ~XConnection() { xcb_disconnect(connection); }
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    bool ok() const { return !xcb_connection_has_error(connection); }

    xcb_atom_t atom(const char *name) const
    {
        const auto answer = XDetail::reply(xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                nullptr));
        return answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    QList<quint32> windowsProperty(xcb_window_t window, const char *name) const
    {
        const auto answer = XDetail::reply(xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, window, atom(name), XCB_ATOM_ANY, 0, 1024),
                nullptr));
        QList<quint32> values;
        if (!answer || answer->format != 32)
            return values;
        const auto *data = static_cast<const quint32 *>(xcb_get_property_value(answer.get()));
        for (int i = 0; i < xcb_get_property_value_length(answer.get()) / 4; ++i)
            values.append(data[i]);
        return values;
    }

    // The root's children, bottom first, as the server stacks them.
    QList<xcb_window_t> stacking() const
    {
        const auto tree = XDetail::reply(
                xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
        QList<xcb_window_t> children;
        if (!tree)
            return children;
        const xcb_window_t *child = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            children.append(child[i]);
        return children;
    }

    // The root's child that holds the window: the window manager's frame of
    // it, or the window itself.
    xcb_window_t topLevelOf(xcb_window_t window) const
    {
        for (;;) {
            const auto tree = XDetail::reply(
                    xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
            if (!tree || tree->parent == root || tree->parent == XCB_WINDOW_NONE)
                return window;
            window = tree->parent;
        }
    }

    // Where the window is on screen.
    QRect geometry(xcb_window_t window) const
    {
        const auto size = XDetail::reply(
                xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
        const auto place = XDetail::reply(xcb_translate_coordinates_reply(
                connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
        if (!size || !place)
            return {};
        return QRect(place->dst_x, place->dst_y, size->width, size->height);
    }

    xcb_window_t inputFocus() const
    {
        const auto focus = XDetail::reply(
                xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        return focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
    }

    xcb_window_t selectionOwner(const char *selection) const
    {
        const auto owner = XDetail::reply(xcb_get_selection_owner_reply(
                connection, xcb_get_selection_owner(connection, atom(selection)), nullptr));
        return owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
    }

    bool overrideRedirect(xcb_window_t window) const
    {
        const auto attributes = XDetail::reply(xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, window), nullptr));
        return attributes && attributes->override_redirect;
    }

    bool viewable(xcb_window_t window) const
    {
        const auto attributes = XDetail::reply(xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // How many pixels of the screen have exactly this colour, and where.
    struct Pixels
    {
        qsizetype count = 0;
        QRect bounds;
    };

    Pixels pixelsOf(QRgb colour) const
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const int width = screen->width_in_pixels;
        const auto image = XDetail::reply(
                xcb_get_image_reply(connection,
                                    xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0,
                                                  quint16(width), screen->height_in_pixels, ~0u),
                                    nullptr));
        Pixels found;
        if (!image || image->depth != 24)
            return found;
        // 32 bits a pixel, blue first, on this little-endian machine.
        const auto *pixel = reinterpret_cast<const quint32 *>(xcb_get_image_data(image.get()));
        const int count = xcb_get_image_data_length(image.get()) / 4;
        int left = width, top = count, right = -1, bottom = -1;
        for (int i = 0; i < count; ++i) {
            if ((pixel[i] & 0xffffff) != (colour & 0xffffff))
                continue;
            ++found.count;
            left = std::min(left, i % width);
            right = std::max(right, i % width);
            top = std::min(top, i / width);
            bottom = std::max(bottom, i / width);
        }
        if (found.count)
            found.bounds = QRect(QPoint(left, top), QPoint(right, bottom));
        return found;
    }

    // A message to the window manager about a window, as pagers and
    // taskbars send them (source 2).
    void tellWindowManager(xcb_window_t window, const char *message, quint32 first = 2,
                           quint32 second = 0, quint32 third = 0)
    {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom(message);
        event.data.data32[0] = first;
        event.data.data32[1] = second;
        event.data.data32[2] = third;
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(connection);
    }

    // Makes the window the active one, as a taskbar does; also brings a
    // minimized window back.
    void activate(xcb_window_t window) { tellWindowManager(window, "_NET_ACTIVE_WINDOW", 2); }

    xcb_connection_t *const connection;
    xcb_window_t root = 0;
};

// A program of the desktop on the test's display, ready once ready() holds.
class XProgram final
{
public:
    ~XProgram() { stop(); }

    bool start(const QString &program, const QStringList &arguments,
               const std::function<bool()> &ready, QString *error)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForStarted(30000)) {
            *error = program + QStringLiteral(" did not start: ") + process.errorString();
            return false;
        }
        if (!QTest::qWaitFor([&] { return ready() || process.state() == QProcess::NotRunning; },
                             30000)
            || !ready()) {
            *error = program + QStringLiteral(" did not get ready");
            stop();
            return false;
        }
        return true;
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(30000);
        }
    }

    bool running() const { return process.state() == QProcess::Running; }

private:
    QProcess process;
};

// Openbox, ready once it manages a window. While it starts it may take a
// map request into a queue that it reads only when more comes: a message to
// it at every look wakes it.
inline bool startOpenbox(XProgram &openbox, XConnection &x, QString *error)
{
    const xcb_window_t probe = xcb_generate_id(x.connection);
    xcb_create_window(x.connection, XCB_COPY_FROM_PARENT, probe, x.root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(x.connection, probe);
    xcb_flush(x.connection);
    const bool ready = openbox.start(
            QStringLiteral("openbox"), {QStringLiteral("--sm-disable")},
            [&] {
                if (x.windowsProperty(x.root, "_NET_CLIENT_LIST").contains(probe))
                    return true;
                x.activate(probe);
                return false;
            },
            error);
    xcb_destroy_window(x.connection, probe);
    xcb_flush(x.connection);
    return ready;
}

// A tray host, ready once it owns the tray's selection.
inline bool startTrayHost(XProgram &tray, XConnection &x, QString *error)
{
    return tray.start(
            QStringLiteral("trayer"),
            {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request")},
            [&] { return x.selectionOwner("_NET_SYSTEM_TRAY_S0") != XCB_WINDOW_NONE; }, error);
}

// Input as the user gives it, through the server's test extension. Each
// gesture goes to the server in one piece, so that how soon this program
// runs between its steps changes nothing: a double click stays one.
class XInput final
{
public:
    explicit XInput(XConnection &x)
        : x(x)
    { }

    // Each gesture comes to its point from beside it: a compositor finds
    // the window under the pointer when it moves, and a pointer that stays
    // put can still point at a window that is no longer on top.
    void click(QPoint at) { send({move(at + aside), move(at), button(true), button(false)}); }

    void doubleClick(QPoint at)
    {
        send({move(at + aside), move(at), button(true), button(false), button(true),
              button(false)});
    }

    // Presses at from, moves in steps to to, and lets go there.
    void drag(QPoint from, QPoint to, int steps)
    {
        press(from);
        moveTo(from, to, steps);
        release();
    }

    // A drag in its parts, for a test that waits between them.
    void press(QPoint at) { send({move(at + aside), move(at), button(true)}); }
    void moveTo(QPoint from, QPoint to, int steps)
    {
        QList<Step> gesture;
        for (int i = 1; i <= steps; ++i)
            gesture.append(move(from + (to - from) * i / steps));
        send(gesture);
    }
    void release() { send({button(false)}); }

private:
    static constexpr QPoint aside {1, 1};

    struct Step
    {
        quint8 type = 0;
        quint8 detail = 0;
        QPoint at;
    };

    static Step move(QPoint at) { return {XCB_MOTION_NOTIFY, 0, at}; }
    static Step button(bool down)
    {
        return {quint8(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE), 1, {}};
    }

    void send(const QList<Step> &gesture)
    {
        for (const Step &step : gesture)
            xcb_test_fake_input(x.connection, step.type, step.detail, XCB_CURRENT_TIME, x.root,
                                qint16(step.at.x()), qint16(step.at.y()), 0);
        // Answered once the server has taken every step.
        x.inputFocus();
    }

    XConnection &x;
};

// A window of another program that stands in for the game, on a
// connection of its own, recording the buttons pressed on it: fullscreen
// through the window manager (_NET_WM_STATE_FULLSCREEN), or a window that
// the window manager leaves alone, which the test stacks itself, and whose
// presses no window manager's grab holds.
class XGameWindow final
{
public:
    struct Press
    {
        int x = 0;
        int y = 0;
    };

    enum Shape { Fullscreen, Unmanaged };

    explicit XGameWindow(Shape shape = Fullscreen)
        : shape(shape)
    { }

    bool create()
    {
        if (!x.ok())
            return false;
        window = xcb_generate_id(x.connection);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x.connection)).data;
        const quint32 values[] = {screen->black_pixel, shape == Unmanaged,
                                  XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE
                                          | XCB_EVENT_MASK_FOCUS_CHANGE
                                          | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        const quint16 width = shape == Unmanaged ? screen->width_in_pixels : 640;
        const quint16 height = shape == Unmanaged ? screen->height_in_pixels : 360;
        xcb_create_window(x.connection, XCB_COPY_FROM_PARENT, window, x.root, 0, 0, width, height,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        const char title[] = "game";
        xcb_change_property(x.connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, sizeof title - 1, title);
        show();
        return true;
    }

    void show()
    {
        // Set before the window is mapped, the window manager maps it
        // fullscreen.
        const xcb_atom_t fullscreen = x.atom("_NET_WM_STATE_FULLSCREEN");
        if (shape == Fullscreen)
            xcb_change_property(x.connection, XCB_PROP_MODE_REPLACE, window,
                                x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &fullscreen);
        xcb_map_window(x.connection, window);
        xcb_flush(x.connection);
    }

    // Puts the window above all others, as a window manager that raises a
    // focused fullscreen window above every other one would; done once
    // this returns, so that what the test reads on another connection
    // comes after it.
    void raiseAboveAll()
    {
        const quint32 above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(x.connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        x.inputFocus();
    }

    // Takes the window off the screen; true once it is gone.
    bool hide()
    {
        xcb_unmap_window(x.connection, window);
        xcb_flush(x.connection);
        return QTest::qWaitFor([&] { return !x.viewable(window); }, 30000);
    }

    // Right below the sibling, as its program stacks an unmanaged window;
    // true once the server shows it there.
    bool stackBelow(xcb_window_t sibling)
    {
        const quint32 values[] = {sibling, XCB_STACK_MODE_BELOW};
        xcb_configure_window(x.connection, window,
                             XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
        xcb_flush(x.connection);
        return QTest::qWaitFor(
                [&] {
                    const QList<xcb_window_t> order = x.stacking();
                    const qsizetype own = order.indexOf(window);
                    return x.viewable(window) && own >= 0 && own + 1 < order.size()
                            && order.at(own + 1) == sibling;
                },
                30000);
    }

    // Focuses the window as a click on it in a taskbar would; true once it
    // has the keyboard and covers the screen.
    bool focus()
    {
        x.activate(window);
        return QTest::qWaitFor([&] { return hasFocus() && hasShape(); }, 30000);
    }

    bool hasFocus() const { return x.inputFocus() == window; }

    bool hasShape() const
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x.connection)).data;
        return x.geometry(window) == QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    }

    // The presses that reached the game so far.
    const QList<Press> &presses()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(x.connection)) {
            if ((event->response_type & ~0x80) == XCB_BUTTON_PRESS) {
                const auto *press = reinterpret_cast<xcb_button_press_event_t *>(event);
                pressed.append({press->root_x, press->root_y});
            }
            std::free(event);
        }
        return pressed;
    }

    void forgetPresses()
    {
        presses();
        pressed.clear();
    }

    XConnection x;
    xcb_window_t window = 0;

private:
    Shape shape;
    QList<Press> pressed;
};

} // namespace LumoTest

// The test's main with its own X server.
#define LUMO_TEST_MAIN_ON_X(TestObject) \
    LUMO_TEST_MAIN_IMPL(TestObject, QApplication, \
                        LumoTest::XServer::instance().startBeforeApplication())
