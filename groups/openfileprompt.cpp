/*
 * Routes each file question to the installed handler if there is one, else to QFileDialog.
 */
#include "groups/openfileprompt.h"

#include <QtWidgets/QFileDialog>

namespace openfileprompt {

namespace {
Handler &installed()
{
    static Handler handler;
    return handler;
}
} // namespace

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &filter)
{
    if (installed())
        return installed()(parent, caption, filter);
    // The empty folder argument leaves the starting folder to Qt.
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

void setHandler(Handler handler)
{
    installed() = std::move(handler);
}

} // namespace openfileprompt
