/*
 * Shows value() times displayFactor and turns typed text back by division, which happens in
 * edited() on editingFinished. The box is its own event filter, so it handles Return and Enter,
 * and drops the wheel while that is blocked, before the base class sees them.
 */
#include "groups/qunitspinbox.h"

#include <QtCore/QLocale>
#include <QtGui/QKeyEvent>

QUnitSpinBox::QUnitSpinBox(QWidget *parent)
    : QDoubleSpinBox(parent)
{
    connect(this, &QAbstractSpinBox::editingFinished, this, &QUnitSpinBox::edited);
    installEventFilter(this);
}

QUnitSpinBox::~QUnitSpinBox() = default;

void QUnitSpinBox::setFactor(double factor)
{
    displayFactor = factor;
    // Re-setting the suffix redraws the text from the value, which stays.
    setSuffix(suffix());
    repaint();
}

bool QUnitSpinBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                emit editingFinished();
                clearFocus();
                return true;
            }
        } else if (event->type() == QEvent::Wheel && wheelBlocked) {
            return true;
        }
    }
    return QDoubleSpinBox::eventFilter(watched, event);
}

// The base box never turns its text into a value: edited() does, in the
// shown unit.
double QUnitSpinBox::valueFromText(const QString &) const
{
    return value();
}

QString QUnitSpinBox::textFromValue(double value) const
{
    return QLocale::system().toString(value * displayFactor, 'f', 2);
}

void QUnitSpinBox::edited()
{
    // The part before the first space is the number without a suffix such as " ms"; text that does
    // not parse counts as 0.
    const QString number = text().split(QLatin1Char(' ')).value(0);
    bool ok = false;
    double shown = QLocale::system().toFloat(number, &ok);
    if (!ok)
        shown = 0;
    // At a factor of 0.5, a typed 12 is stored as 24. A factor of 0 leaves the value alone.
    if (displayFactor != 0)
        setValue(shown / displayFactor);
}
