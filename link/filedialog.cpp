#include "link/filedialog.h"

#include "link/prompt.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtWidgets/QFileDialog>

namespace filedialog {

namespace {
Handler &installed()
{
    static Handler handler;
    return handler;
}
} // namespace

QString openFileName(const Request &request)
{
    Request r = request;
    r.mode = Mode::Open;
    if (installed())
        return installed()(r);
    return QFileDialog::getOpenFileName(r.parent, r.caption, r.directory, r.filter);
}

QString saveFileName(const Request &request)
{
    Request r = request;
    r.mode = Mode::Save;
    if (installed())
        return installed()(r);
    const QFileDialog::Options options = r.confirmOverwrite ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite;
    return QFileDialog::getSaveFileName(r.parent, r.caption, r.directory, r.filter, nullptr, options);
}

bool confirmReplace(QWidget *parent, const QString &path)
{
    if (!QFileInfo::exists(path))
        return true;
    prompt::Request r;
    r.parent = parent;
    r.icon = QMessageBox::Warning;
    r.title = QStringLiteral("Varnolith");
    r.text = QObject::tr("%1 already exists.\nDo you want to replace it?").arg(QDir::toNativeSeparators(path));
    r.buttons = QMessageBox::Yes | QMessageBox::No;
    r.defaultButton = QMessageBox::No;
    return prompt::ask(r) == QMessageBox::Yes;
}

void setHandler(Handler handler)
{
    installed() = std::move(handler);
}

} // namespace filedialog
