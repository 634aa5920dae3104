#include "link/filedialog.h"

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

void setHandler(Handler handler)
{
    installed() = std::move(handler);
}

} // namespace filedialog
