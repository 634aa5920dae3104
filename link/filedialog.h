#pragma once
// The one seam the program's file dialogs go through. The default handler
// shows the toolkit's modal dialog; tests install a handler that answers at
// once with a path (or an empty text for a cancelled dialog).

#include <QtCore/QString>

#include <functional>
#include <memory>

class QFileDialog;
class QWidget;

namespace filedialog {

enum class Mode { Open, Save };

struct Request
{
    QWidget *parent = nullptr;
    QString caption;
    QString directory; ///< start folder
    QString filter;
    // Save only: whether the dialog itself asks before replacing a file.
    // Off for callers that change the name afterwards and ask then.
    bool confirmOverwrite = true;
    // Save only: the name the name field starts with (empty: none).
    QString proposedName;
    // The name field's label, for a caller that stores the name changed
    // (empty: the toolkit's own).
    QString nameLabel;
    Mode mode = Mode::Open; ///< set by openFileName and saveFileName
};

using Handler = std::function<QString(const Request &)>;

// The file the operator chose to open, or an empty text when cancelled. A
// choice that exists but is no regular file (a named pipe, a device, a
// folder) is refused with a message and answered as cancelled.
QString openFileName(const Request &request);

// The file the operator chose to write, or an empty text when cancelled.
QString saveFileName(const Request &request);

// Asks (through the message-box seam) before an existing file is replaced;
// true when path may be written. Callers settle the final name first, so
// the question is about the file that will really be replaced.
bool confirmReplace(QWidget *parent, const QString &path);

// Installs a handler in place of the real dialogs; an empty handler restores them.
void setHandler(Handler handler);

// The folder a dialog starts in for an asked one: the asked folder or its
// nearest existing parent, else home (an empty text leaves the choice to the
// toolkit). Never a path that does not exist: the toolkit would propose its
// last part as the file name.
QString startFolder(const QString &asked);

// The toolkit dialog the default handler runs for a request, not yet shown.
// When shown, it widens its Size, Type and Date columns to their widest
// texts in its own font, and itself (within the screen) to show them.
std::unique_ptr<QFileDialog> makeDialog(const Request &request);

} // namespace filedialog
