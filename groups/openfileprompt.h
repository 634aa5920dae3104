#pragma once
// The open-file dialogs of the group views go through here, so tests can
// answer them without a blocking dialog.

#include <QtCore/QString>

#include <functional>

class QWidget;

namespace openfileprompt {

using Handler = std::function<QString(QWidget *parent, const QString &caption, const QString &filter)>;

// The chosen path, or an empty string when the dialog was cancelled.
QString getOpenFileName(QWidget *parent, const QString &caption, const QString &filter);

// Installs a handler in place of the real dialog; an empty handler restores it.
void setHandler(Handler handler);

} // namespace openfileprompt
