#include "instance/windowrequests.h"

#include <QtCore/QTimer>
#include <QtCore/QVector>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <QtX11Extras/QX11Info>

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace {

// How long the window manager has to make the window active before the
// window asks for attention instead: it takes one round of requests.
constexpr int kAttentionDelayMs = 1500;
// A window's desktop when it shows on all of them.
constexpr quint32 kAllDesktops = 0xFFFFFFFF;
// The requests come from what the user did (started the program again), as
// a pager's or task bar's do, not from the program on its own.
constexpr quint32 kFromUser = 2;
// Bounds what is read of a property a window manager wrote.
constexpr quint32 kMaxValues = 1024;

// The window manager's side of the screen, as the desktop standard names it.
class WindowManagerRequests
{
public:
    WindowManagerRequests(xcb_connection_t *connection, xcb_window_t root)
        : c(connection)
        , root(root)
    {
        const char *names[] = {"_NET_SUPPORTED",      "_NET_CURRENT_DESKTOP", "_NET_WM_DESKTOP",
                               "_NET_ACTIVE_WINDOW",  "_NET_WM_STATE",        "_NET_WM_STATE_DEMANDS_ATTENTION"};
        constexpr int count = sizeof names / sizeof *names;
        xcb_intern_atom_cookie_t cookies[count];
        for (int i = 0; i < count; ++i)
            cookies[i] = xcb_intern_atom(c, 0, std::strlen(names[i]), names[i]);
        xcb_atom_t *atoms[count] = {&supportedAtom, &currentDesktopAtom, &desktopAtom,
                                    &activeAtom,    &stateAtom,          &attentionAtom};
        for (int i = 0; i < count; ++i) {
            xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
            *atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
        }
        supported = values(root, supportedAtom, XCB_ATOM_ATOM);
    }

    // Onto the desktop the user is on, unless it is there or on all of them.
    void moveToCurrentDesktop(xcb_window_t window)
    {
        if (!supports(currentDesktopAtom) || !supports(desktopAtom))
            return;
        const QVector<quint32> current = values(root, currentDesktopAtom, XCB_ATOM_CARDINAL);
        const QVector<quint32> own = values(window, desktopAtom, XCB_ATOM_CARDINAL);
        if (current.size() != 1 || own.size() != 1 || own.first() == kAllDesktops || own.first() == current.first())
            return;
        send(window, desktopAtom, {current.first(), kFromUser, 0, 0, 0});
    }

    // Active and on top, at the time the user asked for it.
    void activate(xcb_window_t window, xcb_timestamp_t time)
    {
        if (!supports(activeAtom))
            return;
        const QVector<quint32> active = values(root, activeAtom, XCB_ATOM_WINDOW);
        send(window, activeAtom, {kFromUser, time, active.value(0, XCB_WINDOW_NONE), 0, 0});
    }

    // Whether the window manager says which window is active.
    bool tellsActive() const { return supports(activeAtom); }
    bool isActive(xcb_window_t window) const
    {
        return values(root, activeAtom, XCB_ATOM_WINDOW).value(0, XCB_WINDOW_NONE) == window;
    }
    // Marked in the task bar or the window list until the user turns to it.
    void askForAttention(xcb_window_t window)
    {
        if (supports(stateAtom) && supports(attentionAtom))
            send(window, stateAtom, {1 /* add */, attentionAtom, 0, kFromUser, 0});
    }

private:
    bool supports(xcb_atom_t atom) const { return atom != XCB_ATOM_NONE && supported.contains(atom); }

    // A property's 32-bit values; none when it is missing or of another type.
    QVector<quint32> values(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
    {
        QVector<quint32> result;
        if (property == XCB_ATOM_NONE)
            return result;
        xcb_get_property_reply_t *reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, kMaxValues), nullptr);
        if (reply && reply->type == type && reply->format == 32) {
            const int count = xcb_get_property_value_length(reply) / 4;
            const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
            result.reserve(count);
            for (int i = 0; i < count; ++i)
                result << data[i];
        }
        std::free(reply);
        return result;
    }

    // A request to the window manager about a window of ours.
    void send(xcb_window_t window, xcb_atom_t type, std::initializer_list<quint32> data)
    {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        int i = 0;
        for (quint32 value : data) {
            if (i < 5)
                event.data.data32[i++] = value;
        }
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
    }

    xcb_connection_t *c;
    xcb_window_t root;
    xcb_atom_t supportedAtom = XCB_ATOM_NONE;
    xcb_atom_t currentDesktopAtom = XCB_ATOM_NONE;
    xcb_atom_t desktopAtom = XCB_ATOM_NONE;
    xcb_atom_t activeAtom = XCB_ATOM_NONE;
    xcb_atom_t stateAtom = XCB_ATOM_NONE;
    xcb_atom_t attentionAtom = XCB_ATOM_NONE;
    QVector<quint32> supported;
};

} // namespace

void sendWindowRequests()
{
    if (QX11Info::isPlatformX11())
        xcb_flush(QX11Info::connection());
}

void bringWindowForward(QWidget *window)
{
    const bool x11 = QX11Info::isPlatformX11();
    xcb_timestamp_t now = XCB_CURRENT_TIME;
    if (x11) {
        // Focus-stealing prevention weighs a request's time against the
        // user's last input elsewhere: this one is the server's time now,
        // and the toolkit's own requests below carry it too.
        now = QX11Info::getTimestamp();
        QX11Info::setAppTime(now);
        QX11Info::setAppUserTime(now);
    }
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    // The toolkit's activation waits while the window is unmapped, as it is
    // on another desktop: the window manager is asked to bring it here first.
    window->activateWindow();
    if (x11) {
        WindowManagerRequests manager(QX11Info::connection(), QX11Info::appRootWindow());
        const auto id = static_cast<xcb_window_t>(window->winId());
        manager.moveToCurrentDesktop(id);
        manager.activate(id, now);
    }
    // Only the activation of a window already mapped sends them by itself.
    sendWindowRequests();

    // Gone with the window.
    QTimer::singleShot(kAttentionDelayMs, window, [window] {
        if (QX11Info::isPlatformX11()) {
            // The window manager's word, not the toolkit's: the toolkit may
            // take the window for active when the manager did not make it so.
            WindowManagerRequests manager(QX11Info::connection(), QX11Info::appRootWindow());
            const auto id = static_cast<xcb_window_t>(window->winId());
            if (manager.tellsActive()) {
                if (!manager.isActive(id))
                    manager.askForAttention(id);
                sendWindowRequests();
                return;
            }
        }
        if (!window->isActiveWindow())
            QApplication::alert(window, 0);
    });
}
