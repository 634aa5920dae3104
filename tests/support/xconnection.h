#pragma once
// A test's own connection to an X display (a virtual screen it started):
// tests that read the program's windows or type on them link xcb.

#include <QtCore/QString>

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

// A connection to an X display, closed when this object goes, with the
// screen's root window and the atoms by name.
class XConnection
{
public:
    XConnection() = default;
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;
    ~XConnection()
    {
        if (c)
            xcb_disconnect(c);
    }
    bool connect(const QString &display)
    {
        c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(c))
            return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        return true;
    }
    xcb_atom_t atom(const char *name) const
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return atom;
    }

protected:
    xcb_connection_t *c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
};
