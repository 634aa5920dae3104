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
    if (installed())
        return installed()(request);
    return QFileDialog::getOpenFileName(request.parent, request.caption, request.directory, request.filter);
}

QString saveFileName(Request request)
{
    request.save = true;
    if (installed())
        return installed()(request);
    return QFileDialog::getSaveFileName(request.parent, request.caption, request.directory, request.filter);
}

void setHandler(Handler handler)
{
    installed() = std::move(handler);
}

} // namespace filedialog
