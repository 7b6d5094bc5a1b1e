#include "x11stayontop.h"
#include "windowsystem.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace Lumo {

namespace {

// Whether the window is one of this application's own, such as one of its
// menus or tooltips: the kept window stays below those.
bool ownWindow(xcb_window_t id)
{
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.cbegin(), windows.cend(), [id](const QWindow *window) {
        return window->handle() && xcb_window_t(window->winId()) == id;
    });
}

// The application's one watch on the children of the root windows. Qt asks
// for no events about them; the watch asks for them while any window is kept
// on top, stops asking when none is, and keeps to itself the events that
// only it asked for.
class RootWatch final : public QAbstractNativeEventFilter
{
public:
    static RootWatch &instance()
    {
        static RootWatch watch;
        return watch;
    }

    void add(X11StayOnTop *keeper, xcb_connection_t *connection, xcb_window_t window,
             xcb_window_t root)
    {
        if (std::none_of(roots.cbegin(), roots.cend(),
                         [root](const Root &r) { return r.id == root; }))
            roots.append({root, watchChildren(connection, root, true)});
        if (kept.isEmpty())
            QCoreApplication::instance()->installNativeEventFilter(this);
        kept.append({keeper, connection, window, root});
    }

    void remove(X11StayOnTop *keeper)
    {
        const auto found = std::find_if(kept.begin(), kept.end(),
                                        [keeper](const Kept &k) { return k.keeper == keeper; });
        if (found == kept.end())
            return;
        const Kept gone = *found;
        kept.erase(found);
        if (kept.isEmpty() && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
        if (std::any_of(kept.cbegin(), kept.cend(),
                        [&gone](const Kept &other) { return other.root == gone.root; }))
            return;
        const auto root = std::find_if(roots.begin(), roots.end(),
                                       [&gone](const Root &r) { return r.id == gone.root; });
        if (root == roots.end())
            return;
        if (root->added)
            watchChildren(gone.connection, gone.root, false);
        roots.erase(root);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        switch (event->response_type & ~0x80) {
        case XCB_MAP_NOTIFY: {
            const auto *map = static_cast<const xcb_map_notify_event_t *>(message);
            // A window is mapped where it was stacked, and a new one is
            // stacked on top: a window mapped below the kept one is raised
            // above nothing.
            raiseUnless(map->event, map->window, [](const Kept &) { return false; });
            return onlyOurs(map->event, map->window);
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto *configure = static_cast<const xcb_configure_notify_event_t *>(message);
            // Only a window stacked right above a kept one covers it, as long
            // as that one was on top; one left to its program stays there.
            raiseUnless(configure->event, configure->window, [configure](const Kept &k) {
                return configure->override_redirect || configure->above_sibling != k.window;
            });
            return onlyOurs(configure->event, configure->window);
        }
        case XCB_CIRCULATE_NOTIFY: {
            const auto *circulate = static_cast<const xcb_circulate_notify_event_t *>(message);
            raiseUnless(circulate->event, circulate->window,
                        [circulate](const Kept &) { return circulate->place != XCB_PLACE_ON_TOP; });
            return onlyOurs(circulate->event, circulate->window);
        }
        case XCB_CREATE_NOTIFY:
            return onlyOurs(static_cast<const xcb_create_notify_event_t *>(message)->parent,
                            static_cast<const xcb_create_notify_event_t *>(message)->window);
        case XCB_UNMAP_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        case XCB_GRAVITY_NOTIFY: {
            // These begin alike: the window that reports, then the one it
            // reports about.
            const auto *notify = static_cast<const xcb_unmap_notify_event_t *>(message);
            return onlyOurs(notify->event, notify->window);
        }
        default:
            return false;
        }
    }

private:
    struct Kept
    {
        X11StayOnTop *keeper = nullptr;
        xcb_connection_t *connection = nullptr;
        xcb_window_t window = 0;
        xcb_window_t root = 0;
    };
    struct Root
    {
        xcb_window_t id = 0;
        // Whether the watch asked for the children's events itself.
        bool added = false;
    };

    // Adds the children's events to what the application asks of the root,
    // or takes them off again; true when that changed what it asks.
    static bool watchChildren(xcb_connection_t *connection, xcb_window_t root, bool watch)
    {
        const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
                xcb_get_window_attributes_reply(
                        connection, xcb_get_window_attributes(connection, root), nullptr),
                &std::free);
        if (!attributes)
            return false;
        const std::uint32_t mask = attributes->your_event_mask;
        const bool has = mask & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        if (has == watch)
            return false;
        const std::uint32_t changed = watch ? mask | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY
                                            : mask & ~XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &changed);
        xcb_flush(connection);
        return true;
    }

    template<typename Unless>
    void raiseUnless(xcb_window_t reporting, xcb_window_t child, Unless unless)
    {
        // A kept window may raise another kept one; the list may change
        // meanwhile only through the event loop, which this does not run.
        const QList<Kept> now = kept;
        for (const Kept &k : now) {
            if (k.root == reporting && k.window != child && !unless(k) && !ownWindow(child))
                k.keeper->raise();
        }
    }

    // An event about a root's child that only the watch asked for; the root's
    // own events stay Qt's.
    bool onlyOurs(xcb_window_t reporting, xcb_window_t child) const
    {
        if (reporting == child)
            return false;
        return std::any_of(roots.cbegin(), roots.cend(),
                           [reporting](const Root &r) { return r.id == reporting && r.added; });
    }

    QList<Kept> kept;
    QList<Root> roots;
};

} // namespace

X11StayOnTop::X11StayOnTop(QWindow *window)
    : QObject(window)
{
    // Other platforms may offer the interface too (offscreen does, for its
    // OpenGL), without a connection of their own to stack windows with.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !window || !WindowSystem::isX11() || !x11->connection())
        return;
    connection = x11->connection();
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (visible)
            start(window);
        else
            stop();
    });
    if (window->isVisible())
        start(window);
}

X11StayOnTop::~X11StayOnTop()
{
    stop();
}

void X11StayOnTop::start(QWindow *window)
{
    if (watching)
        return;
    windowId = xcb_window_t(window->winId());
    const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, windowId), nullptr),
            &std::free);
    if (!tree)
        return;
    RootWatch::instance().add(this, connection, windowId, tree->root);
    watching = true;
    raise();
}

void X11StayOnTop::stop()
{
    if (!watching)
        return;
    watching = false;
    RootWatch::instance().remove(this);
}

void X11StayOnTop::raise()
{
    if (!watching)
        return;
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection, windowId, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(connection);
}

} // namespace Lumo
