#include "groups/grouptiles.h"

#include "groups/groupchannel.h"
#include "groups/mdimouseevents.h"

#include <QtCore/QMetaMethod>
#include <QtWidgets/QMdiSubWindow>

#include <type_traits>

class mdiSubWinMouseEvents; // the desktop's own window class

namespace grouptiles {

namespace {

template <typename T, typename = void>
struct isComplete : std::false_type
{
};
template <typename T>
struct isComplete<T, std::void_t<decltype(sizeof(T))>> : std::true_type
{
};

template <typename Tile>
Tile *makeTile(client *c, int channel, QWidget *parent)
{
    if constexpr (std::is_constructible_v<Tile, client *, int, QWidget *>) {
        return new Tile(c, channel, parent);
    } else {
        Q_UNUSED(c)
        Q_UNUSED(channel)
        return new Tile(parent);
    }
}

template <typename Window>
QMdiSubWindow *makeWindow(mdiMouseEvents *area)
{
    if constexpr (isComplete<Window>::value) {
        return new Window(area);
    } else {
        Q_UNUSED(area)
        return new QMdiSubWindow;
    }
}

// The index of a member given as by SIGNAL() or SLOT() (a code digit first).
int memberIndex(const QObject *object, const char *member)
{
    if (!object || !member || !*member)
        return -1;
    const QByteArray signature = QMetaObject::normalizedSignature(member + 1);
    return object->metaObject()->indexOfMethod(signature.constData());
}

} // namespace

groupChannel *createTile(client *c, int channel, QWidget *parent)
{
    return makeTile<groupChannel>(c, channel, parent);
}

QMdiSubWindow *addDesktopWindow(mdiMouseEvents *area, QWidget *widget)
{
    QMdiSubWindow *window = makeWindow<mdiSubWinMouseEvents>(area);
    connectByName(window, SIGNAL(selectionChange(bool)), widget, SLOT(setSelectionState(bool)));
    window->setWidget(widget);
    area->addSubWindow(window, Qt::FramelessWindowHint);
    window->setFixedSize(widget->width(), widget->height());
    window->show();
    return window;
}

void releaseDesktopWindows(mdiMouseEvents *area, const QWidget *widget)
{
    for (QMdiSubWindow *window : area->subWindowList()) {
        if (window->widget() == widget) {
            window->hide();
            window->deleteLater();
        }
    }
}

bool connectByName(const QObject *sender, const char *signal, const QObject *receiver, const char *member,
                   Qt::ConnectionType type)
{
    if (memberIndex(sender, signal) < 0 || memberIndex(receiver, member) < 0)
        return false;
    return bool(QObject::connect(sender, signal, receiver, member, type));
}

bool invoke(QObject *object, const char *name, QGenericArgument a0, QGenericArgument a1, QGenericArgument a2)
{
    QByteArrayList types;
    for (const QGenericArgument &a : {a0, a1, a2}) {
        if (a.name())
            types << a.name();
    }
    const QByteArray signature = QByteArray(name) + '(' + types.join(',') + ')';
    if (!object || object->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature)) < 0)
        return false;
    return QMetaObject::invokeMethod(object, name, Qt::DirectConnection, a0, a1, a2);
}

} // namespace grouptiles
