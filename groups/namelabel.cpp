/*
 * Keeps the whole name apart from the text on show; a new name, size, font or style runs elide(),
 * which refits the text and the tool tip.
 */
#include "groups/namelabel.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetrics>

NameLabel::NameLabel(QWidget *parent)
    : QLabel(parent)
{
    // Shows markup characters in a name as they are.
    setTextFormat(Qt::PlainText);
}

void NameLabel::setName(const QString &name, bool tip)
{
    fullName = name;
    tipAlways = tip;
    elide();
}

void NameLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void NameLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        elide();
}

void NameLabel::elide()
{
    // The default indent() of -1 counts as 0.
    const int room = contentsRect().width() - 2 * margin() - qMax(indent(), 0);
    const QString shown = fontMetrics().elidedText(fullName, Qt::ElideRight, qMax(room, 0));
    if (shown != text())
        setText(shown);
    setToolTip(tipAlways || shown != fullName ? fullName : QString());
}
