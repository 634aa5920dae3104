#pragma once
// The question the group controls ask before a switching action in show
// mode, through the prompt seam.

#include "link/prompt.h"

#include <QtCore/QCoreApplication>

namespace showmodeprompt {

// True unless the operator answers No.
inline bool confirm(QWidget *parent)
{
    prompt::Request r;
    r.parent = parent;
    r.title = QStringLiteral("Varnolith");
    r.iconPixmap = QPixmap(QStringLiteral(":/images/spotlights.png"));
    r.text = QCoreApplication::translate("groupChannel", "Show mode: are you sure?");
    r.buttons = QMessageBox::Yes | QMessageBox::No;
    return prompt::ask(r) != QMessageBox::No;
}

} // namespace showmodeprompt
