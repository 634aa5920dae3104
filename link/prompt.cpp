/*
 * Turns a request into a modal message box and its result into one button value. Both ask and
 * inform end in the same check: an installed handler answers the request, otherwise showBox builds
 * the box, runs it and maps the click. The handler is one shared value that stays until setHandler
 * replaces it.
 */
#include "link/prompt.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>

namespace prompt {

namespace {
// Returned by reference so that setHandler can assign to it; the local static is built on first
// use, and starts out empty.
Handler &installed()
{
    static Handler handler;
    return handler;
}

class NoAnswerOnEscape : public QObject
{
public:
    explicit NoAnswerOnEscape(QDialog *box) : dialog(box) {}
    bool happened = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool escape = event->type() == QEvent::KeyPress
                            && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cancel);
        if (watched != dialog || (!escape && event->type() != QEvent::Close))
            return false;
        // Set before the dialog ends, because showBox reads it once exec returns. Returning true
        // then keeps the event from the box, which would otherwise pick its own escape button.
        happened = true;
        dialog->done(QDialog::Rejected);
        return true;
    }

private:
    QDialog *dialog;
};

QMessageBox::StandardButton showBox(const Request &r)
{
    QMessageBox box(r.icon, r.title, r.text, r.buttons, r.parent);
    if (!r.iconPixmap.isNull())
        box.setIconPixmap(r.iconPixmap);
    if (!r.informativeText.isEmpty())
        box.setInformativeText(r.informativeText);
    if (r.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(r.defaultButton);
    QList<QPushButton *> custom;
    for (const QString &text : r.customButtons) {
        QPushButton *b = box.addButton(text, QMessageBox::AcceptRole);
        if (r.customButtonMinimumSize.isValid())
            b->setMinimumSize(r.customButtonMinimumSize);
        custom << b;
    }
    const auto buttons = box.buttons();
    for (QAbstractButton *b : buttons) {
        if (!custom.contains(static_cast<QPushButton *>(b)))
            b->setMinimumSize(kMinButtonWidth, kMinButtonHeight);
    }
    QCheckBox *check = nullptr;
    if (!r.checkBoxText.isEmpty()) {
        // Created without a parent; setCheckBox hands it to the box, which deletes it.
        check = new QCheckBox(r.checkBoxText);
        check->setChecked(r.checkBoxChecked && *r.checkBoxChecked);
        box.setCheckBox(check);
    }
    // Without a Cancel button the box would take No (or the only button) for
    // Esc and for its close button; here both end it without an answer.
    NoAnswerOnEscape noAnswer(&box);
    // With a Cancel button the filter stays out, and Esc answers Cancel.
    if (r.escapeAnswersNothing && !(r.buttons & QMessageBox::Cancel))
        box.installEventFilter(&noAnswer);
    const int result = box.exec();
    // Written back however the box was closed, even when no answer was given.
    if (check && r.checkBoxChecked)
        *r.checkBoxChecked = check->isChecked();
    if (noAnswer.happened)
        return QMessageBox::NoButton;
    // The position in the list gives the answer: the third custom button has index 2 and returns 1
    // << 2 = 4.
    const int index = custom.indexOf(static_cast<QPushButton *>(box.clickedButton()));
    if (index >= 0)
        return customButton(index);
    return custom.isEmpty() ? QMessageBox::StandardButton(result) : QMessageBox::NoButton;
}
} // namespace

QMessageBox::StandardButton ask(const Request &request)
{
    if (installed())
        return installed()(request);
    return showBox(request);
}

void inform(QWidget *parent, const QString &title, const QString &text)
{
    Request r;
    r.parent = parent;
    r.icon = QMessageBox::Information;
    r.title = title;
    r.text = text;
    r.buttons = QMessageBox::Ok;
    ask(r);
}

void setHandler(Handler handler)
{
    installed() = std::move(handler);
}

} // namespace prompt
