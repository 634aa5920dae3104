/*
 * Installs itself as its own event filter and turns text into a value in one place, the slot run
 * by editingFinished. Return and Enter emit that signal by hand, then give up focus. A focus loss
 * with differing text runs the slot directly, before the base class sees the event.
 */
#include "app/qfilteredspinbox.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QLineEdit>

QFilteredSpinBox::QFilteredSpinBox(QWidget *parent)
    : QSpinBox(parent)
{
    connect(this, &QAbstractSpinBox::editingFinished, this, &QFilteredSpinBox::edited);
    installEventFilter(this);
}

QFilteredSpinBox::~QFilteredSpinBox() = default;

void QFilteredSpinBox::setWheelBlocked(bool blocked)
{
    wheelBlocked = blocked;
}

bool QFilteredSpinBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this) {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                emit editingFinished();
                clearFocus();
                return true;
            }
            break;
        }
        case QEvent::Wheel:
            if (wheelBlocked)
                return true;
            break;
        case QEvent::FocusOut:
            // The spin box rewrites its text from the old value before it
            // announces the end of editing: take the typed number first.
            if (lineEdit()->text() != prefix() + textFromValue(value()) + suffix())
                edited();
            break;
        default:
            break;
        }
    }
    return QSpinBox::eventFilter(watched, event);
}

// Ignores the text and hands back the current value, so the base class's own parsing while typing
// cannot change it.
int QFilteredSpinBox::valueFromText(const QString &) const
{
    return value();
}

QString QFilteredSpinBox::textFromValue(int value) const
{
    return QString::number(value);
}

void QFilteredSpinBox::edited()
{
    QString text = lineEdit()->text();
    if (!prefix().isEmpty() && text.startsWith(prefix()))
        text.remove(0, prefix().length());
    if (!suffix().isEmpty()) {
        const int at = text.indexOf(suffix());
        if (at >= 0)
            text.truncate(at);
    }
    bool ok = false;
    // Text that is not a whole number counts as 0, and setValue() clamps to the range: with 1 to
    // 10, "abc" gives 1 and "25" gives 10.
    const int typed = text.trimmed().toInt(&ok, 10);
    setValue(ok ? typed : 0);
}
