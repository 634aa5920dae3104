#pragma once
// The main window's message boxes: title "Varnolith" and the current mode
// icon (setup or show), through the prompt seam.

#include "link/prompt.h"

#include <QtGui/QPixmap>

namespace modeprompt {

// The request of such a box, for callers that add to it (a check box, ...).
inline prompt::Request request(QWidget *parent, const QPixmap &modeIcon, const QString &text,
                               QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    prompt::Request r;
    r.parent = parent;
    r.iconPixmap = modeIcon;
    r.title = QStringLiteral("Varnolith");
    r.text = text;
    r.buttons = buttons;
    return r;
}

inline QMessageBox::StandardButton ask(QWidget *parent, const QPixmap &modeIcon, const QString &text,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    prompt::Request r = request(parent, modeIcon, text, buttons);
    r.defaultButton = defaultButton;
    return prompt::ask(r);
}

} // namespace modeprompt
