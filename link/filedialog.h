#pragma once
// The one seam the program's file dialogs go through. The default handler
// shows the toolkit's modal dialog; tests install a handler that answers at
// once with a path (or an empty text for a cancelled dialog).

#include <QtCore/QString>

#include <functional>

class QWidget;

namespace filedialog {

struct Request
{
    QWidget *parent = nullptr;
    QString caption;
    QString directory;
    QString filter;
    bool save = false; ///< asks for a file to write (set by saveFileName)
};

using Handler = std::function<QString(const Request &)>;

// The file the operator chose to open, or an empty text when cancelled.
QString openFileName(const Request &request);

// The file the operator chose to write, or an empty text when cancelled.
QString saveFileName(Request request);

// Installs a handler in place of the real dialog; an empty handler restores it.
void setHandler(Handler handler);

} // namespace filedialog
