#pragma once
// A virtual screen under a real window manager (openbox), and that screen as
// a pager and a mouse see it: the window manager's stacking and active
// window, where windows are, and clicks made in the X server (its XTEST
// extension), which the window manager takes for real ones. Tests that use
// it link xcb.

#include "instance/support_instance.h"
#include "support/xconnection.h"

#include <QtCore/QFile>
#include <QtCore/QPoint>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRect>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QVector>
#include <QtTest/QtTest>

#include <cstdlib>
#include <cstring>

#include <sys/uio.h>
#include <xcb/xcbext.h>

// What the window manager says of the screen and its windows, and the
// mouse.
class ManagedDesktop : public XConnection
{
public:
    QVector<quint32> values(xcb_window_t window, const char *property, xcb_atom_t type) const
    {
        QVector<quint32> result;
        xcb_get_property_reply_t *reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom(property), type, 0, 4096), nullptr);
        if (reply && reply->format == 32) {
            const auto *data = static_cast<const quint32 *>(xcb_get_property_value(reply));
            result = QVector<quint32>(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return result;
    }
    // Its title: xmessage gives only the old property.
    QByteArray name(xcb_window_t window) const
    {
        QByteArray name;
        for (const char *property : {"_NET_WM_NAME", "WM_NAME"}) {
            xcb_get_property_reply_t *reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
            if (reply && reply->format == 8)
                name = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                                  xcb_get_property_value_length(reply));
            std::free(reply);
            if (!name.isEmpty())
                break;
        }
        return name;
    }
    // The name of the window manager that runs, empty when none does.
    QByteArray windowManager() const
    {
        const QVector<quint32> check = values(root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
        return check.isEmpty() ? QByteArray() : name(check.first());
    }
    xcb_window_t active() const { return values(root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW).value(0, XCB_WINDOW_NONE); }
    // The managed windows, the bottom one first.
    QVector<quint32> stacking() const { return values(root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW); }
    bool above(xcb_window_t upper, xcb_window_t lower) const
    {
        const QVector<quint32> order = stacking();
        return order.contains(lower) && order.indexOf(upper) > order.indexOf(lower);
    }
    bool mapped(xcb_window_t window) const
    {
        xcb_get_window_attributes_reply_t *reply =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }
    // Where the window's inside is on the screen.
    QRect rect(xcb_window_t window) const
    {
        QRect result;
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        xcb_translate_coordinates_reply_t *at =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
        if (geometry && at)
            result = QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
        std::free(geometry);
        std::free(at);
        return result;
    }

    bool canClick() const
    {
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xtest);
        return extension && extension->present;
    }
    void click(const QPoint &at)
    {
        fakeInput(XCB_MOTION_NOTIFY, 0, at);
        fakeInput(XCB_BUTTON_PRESS, 1, at);
        fakeInput(XCB_BUTTON_RELEASE, 1, at);
        xcb_flush(c);
    }

private:
    // The extension's FakeInput request, as its protocol lays it out.
    struct FakeInput
    {
        quint8 majorOpcode;
        quint8 minorOpcode;
        quint16 length;
        quint8 type;
        quint8 detail;
        quint8 pad0[2];
        quint32 time;
        quint32 root;
        quint8 pad1[8];
        qint16 rootX;
        qint16 rootY;
        quint8 pad2[7];
        quint8 deviceId;
    };
    static_assert(sizeof(FakeInput) == 36, "FakeInput is 36 bytes on the wire");

    void fakeInput(quint8 type, quint8 detail, const QPoint &at)
    {
        FakeInput request;
        std::memset(&request, 0, sizeof request);
        request.type = type;
        request.detail = detail;
        request.root = root;
        request.rootX = qint16(at.x());
        request.rootY = qint16(at.y());
        // The library fills in the opcodes and the length; it needs the two
        // places before the request's own.
        iovec parts[4] = {};
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof request;
        const xcb_protocol_request_t protocol = {2, &xtest, 2 /* FakeInput */, 1 /* no reply */};
        xcb_send_request(c, 0, parts + 2, &protocol);
    }

    static inline xcb_extension_t xtest = {"XTEST", 0};
};

// openbox on a virtual screen of its own, set up only by the configuration
// given (what goes inside <openbox_config>): the machine's and the user's
// own settings play no part. It ends before its screen does.
class ManagedScreen
{
public:
    // A click in a window gives it the focus and raises it, as the usual
    // configurations of openbox do.
    static QByteArray clickFocusesAndRaises()
    {
        QByteArray config = "<mouse>\n";
        for (const char *context : {"Client", "Frame", "Titlebar"})
            config += QByteArray("<context name=\"") + context
                + "\"><mousebind button=\"Left\" action=\"Press\">"
                  "<action name=\"Focus\"/><action name=\"Raise\"/></mousebind></context>\n";
        return config + "</mouse>\n";
    }

    // Empty once openbox manages the screen; else why not.
    QString start(const QByteArray &config, int timeoutMs)
    {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty())
            return QStringLiteral("openbox is not installed");
        const QString noScreen = screen.start(timeoutMs);
        if (!noScreen.isEmpty())
            return noScreen;
        QFile file(home.filePath(QStringLiteral("rc.xml")));
        const QByteArray whole =
            "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n" + config
            + "</openbox_config>\n";
        if (!home.isValid() || !file.open(QIODevice::WriteOnly) || file.write(whole) != whole.size()
            || !file.flush())
            return QStringLiteral("cannot write openbox's configuration in ") + home.path();
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", screen.name());
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path());
        env.insert("XDG_CACHE_HOME", home.path());
        manager.setProcessEnvironment(env);
        manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager.start(openbox, {"--sm-disable", "--config-file", file.fileName()});
        if (!manager.waitForStarted(timeoutMs))
            return manager.errorString();
        ManagedDesktop desktop;
        if (!desktop.connect(screen.name()))
            return QStringLiteral("cannot connect to ") + screen.name();
        if (!QTest::qWaitFor([&] { return desktop.windowManager() == "Openbox" || !running(); }, timeoutMs))
            return QStringLiteral("openbox did not take the screen");
        return running() ? QString() : QStringLiteral("openbox ended");
    }
    QString name() const { return screen.name(); }
    bool running() const { return manager.state() == QProcess::Running; }

private:
    QTemporaryDir home;
    instancesupport::VirtualScreen screen;
    programsupport::ChildProcess manager;
};
