/*
 * Moves one slider by pointer drags in place of its own mouse handling. A press on the handle arms
 * the drag, pointerMoved() turns each change of y into steps, and step() moves the slider only
 * while armed. Until setSlider() has given it a slider, events pass through unhandled.
 */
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
    pixelsPerStep = faderhandle::pixelsPerStep(slider, pixelsPerStep);
}

void sliderMovementFilter::sendValue()
{
    if (slider)
        slider->setValue(pendingValue);
}

float sliderMovementFilter::handleBottom() const
{
    return faderhandle::bottom(slider, slider->sliderPosition(), pixelsPerStep);
}

void sliderMovementFilter::step(int direction, int count)
{
    // Both armed and the value are read anew each turn, since setValue() can run connected slots.
    for (int i = 0; i < count && armed; ++i) {
        pendingValue = slider->value() + direction;
        slider->setValue(slider->value() + direction);
    }
}

void sliderMovementFilter::pointerMoved(int y)
{
    if (y == lastY)
        return;
    // y grows downwards, so a smaller y raises the value.
    const bool up = y < lastY;
    int &moves = up ? upMoves : downMoves;
    if (!showMode) {
        ++moves;
        step(up ? 1 : -1, std::abs(lastY - y));
        // The drag goes on only while the pointer stays within 10 pixels of the handle's centre,
        // taken after the step: for a centre at 100, y from 91 to 109.
        const float centre = handleBottom() - kHandleHeight / 2;
        armed = centre - 10 < y && y < centre + 10;
        upMoves = downMoves = 0;
    } else if (moves++ > faderhandle::kMovesPerStep - 2) {
        // Up and down moves are counted apart, and a reversal clears neither count; reaching
        // kMovesPerStep in one direction restarts both.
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

    // Every press is swallowed, and arms a drag when it is on the handle.
    const bool swallowed = faderhandle::filterEvent(
        event,
        [this](QPoint pos) {
            if (faderhandle::contains(slider, slider->sliderPosition(), pixelsPerStep, pos)) {
                armed = true;
                lastY = pos.y();
            }
            return true;
        },
        [this](int y) {
            pointerMoved(y);
            return true;
        },
        [this] {
            armed = false;
            upMoves = downMoves = 0;
        });
    if (swallowed)
        return true;
    return QObject::eventFilter(watched, event);
}
