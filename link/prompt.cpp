#include "link/prompt.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QPushButton>

namespace prompt {

namespace {
Handler &installed()
{
    static Handler handler;
    return handler;
}

QMessageBox::StandardButton showBox(const Request &r)
{
    QMessageBox box(r.icon, r.title, r.text, r.buttons, r.parent);
    if (!r.iconPixmap.isNull())
        box.setIconPixmap(r.iconPixmap);
    if (!r.informativeText.isEmpty())
        box.setInformativeText(r.informativeText);
    if (r.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(r.defaultButton);
    const auto buttons = box.buttons();
    for (QAbstractButton *b : buttons)
        b->setMinimumSize(kMinButtonWidth, kMinButtonHeight);
    return QMessageBox::StandardButton(box.exec());
}
} // namespace

QMessageBox::StandardButton ask(const Request &request)
{
    if (installed())
        return installed()(request);
    return showBox(request);
}

void inform(QWidget *parent, const QString &title, const QString &text)
{
    Request r;
    r.parent = parent;
    r.icon = QMessageBox::Information;
    r.title = title;
    r.text = text;
    r.buttons = QMessageBox::Ok;
    ask(r);
}

void setHandler(Handler handler)
{
    installed() = std::move(handler);
}

} // namespace prompt
