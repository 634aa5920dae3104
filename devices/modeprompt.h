#pragma once
// The main window's message boxes: title "Varnolith" and the current mode
// icon (setup or show), through the prompt seam.

#include "link/prompt.h"

#include <QtGui/QPixmap>

namespace modeprompt {

inline QMessageBox::StandardButton ask(QWidget *parent, const QPixmap &modeIcon, const QString &text,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    prompt::Request request;
    request.parent = parent;
    request.iconPixmap = modeIcon;
    request.title = QStringLiteral("Varnolith");
    request.text = text;
    request.buttons = buttons;
    return prompt::ask(request);
}

} // namespace modeprompt
