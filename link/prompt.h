#pragma once
// The one seam every message box of the program goes through. The default
// handler shows a modal QMessageBox; tests install a handler that records the
// request and answers at once, so no test ever blocks on a dialog.

#include <QtCore/QSize>
#include <QtCore/QStringList>
#include <QtGui/QPixmap>
#include <QtWidgets/QMessageBox>

#include <functional>

namespace prompt {

struct Request
{
    QWidget *parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QPixmap iconPixmap;        ///< used instead of icon when not null
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QStringList customButtons;        ///< added with AcceptRole, in this order
    QSize customButtonMinimumSize;    ///< minimum size of each custom button
    QString checkBoxText;             ///< a check box below the text when not empty
    bool *checkBoxChecked = nullptr;  ///< in: the box's first state; out: its state when closed
    /// Esc and the window's close button answer NoButton instead of the box's
    /// own escape button (which for Yes/No is No): for questions where no
    /// answer must mean "change nothing".
    bool escapeAnswersNothing = false;
};

// The answer that stands for the i-th custom button of a request (i < 10).
// Standard buttons start at 0x400, so these values never clash with them.
constexpr QMessageBox::StandardButton customButton(int i)
{
    return QMessageBox::StandardButton(1 << i);
}

using Handler = std::function<QMessageBox::StandardButton(const Request &)>;

// Shows the box (or hands it to the installed handler) and returns the
// button the operator chose.
QMessageBox::StandardButton ask(const Request &request);

// Shorthand for an information box with one Ok button.
void inform(QWidget *parent, const QString &title, const QString &text);

// Installs a handler in place of the real box; an empty handler restores it.
void setHandler(Handler handler);

// Each standard button of a box is at least this large.
constexpr int kMinButtonWidth = 75;
constexpr int kMinButtonHeight = 23;

} // namespace prompt
