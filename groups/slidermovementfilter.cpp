#include "groups/slidermovementfilter.h"

#include "channel/faderfilter.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractSlider>

#include <cmath>
#include <cstdlib>

sliderMovementFilter::sliderMovementFilter(QObject *parent)
    : QObject(parent)
{
}

sliderMovementFilter::~sliderMovementFilter() = default;

void sliderMovementFilter::setSlider(QAbstractSlider *s)
{
    slider = s;
    if (!slider)
        return;
    const int span = slider->maximum() + std::abs(slider->minimum());
    if (span > 0)
        pixelsPerStep = float(slider->height() - kHandleHeight) / float(span);
}

void sliderMovementFilter::sendValue()
{
    if (slider)
        slider->setValue(pendingValue);
}

float sliderMovementFilter::handleBottom() const
{
    return slider->height() - (slider->sliderPosition() + std::abs(slider->minimum())) * pixelsPerStep;
}

void sliderMovementFilter::step(int direction, int count)
{
    for (int i = 0; i < count && armed; ++i) {
        pendingValue = slider->value() + direction;
        slider->setValue(slider->value() + direction);
    }
}

void sliderMovementFilter::pointerMoved(int y)
{
    if (y == lastY)
        return;
    const bool up = y < lastY;
    int &moves = up ? upMoves : downMoves;
    if (!showMode) {
        ++moves;
        step(up ? 1 : -1, std::abs(lastY - y));
        const float centre = handleBottom() - kHandleHeight / 2;
        armed = centre - 10 < y && y < centre + 10;
        upMoves = downMoves = 0;
    } else if (moves++ > 19) {
        step(up ? 1 : -1, 1);
        armed = true;
        upMoves = downMoves = 0;
    }
    lastY = y;
}

bool sliderMovementFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (!slider || watched != slider)
        return QObject::eventFilter(watched, event);

    if (isBlockedFaderInput(event))
        return true;

    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        armed = false;
        upMoves = downMoves = 0;
        break;
    case QEvent::MouseButtonPress: {
        const QPoint pos = static_cast<QMouseEvent *>(event)->localPos().toPoint();
        const float bottom = handleBottom();
        if (pos.x() >= kHandleLeft && pos.x() <= kHandleRight && bottom - kHandleHeight < pos.y()
            && pos.y() < bottom) {
            armed = true;
            lastY = pos.y();
        }
        return true;
    }
    case QEvent::MouseMove:
        pointerMoved(static_cast<QMouseEvent *>(event)->localPos().toPoint().y());
        return true;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
