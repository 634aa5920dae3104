/*
 * Sorts the events of a fader through the shared switch in faderhandle and holds back those the
 * slider must not see. In show mode a press on the handle starts a drag, and later moves are only
 * counted until enough have gone one way to shift the value by one. The geometry helpers derive
 * the handle's place from the slider's height, range and position.
 */
#include "channel/faderfilter.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QSlider>

#include <cstdlib>

bool isBlockedFaderInput(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::Wheel:
    case QEvent::MouseButtonDblClick:
        return true;
    case QEvent::KeyPress:
        // Up and Down are not listed, so they still reach the fader.
        switch (static_cast<const QKeyEvent *>(event)->key()) {
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

namespace faderhandle {

float pixelsPerStep(const QAbstractSlider *slider, float fallback)
{
    // Adds the distance from zero down to the minimum: -80 to 20 gives 100 steps, so a fader 246
    // pixels high gets (246 - 46) / 100 = 2 pixels per step.
    const int steps = slider->maximum() + std::abs(slider->minimum());
    return steps > 0 ? float(slider->height() - kHeight) / float(steps) : fallback;
}

float bottom(const QAbstractSlider *slider, int position, float pixelsPerStep)
{
    return float(slider->height()) - float(position + std::abs(slider->minimum())) * pixelsPerStep;
}

bool contains(const QAbstractSlider *slider, int position, float pixelsPerStep, QPoint point)
{
    if (point.x() < kLeft || point.x() > kRight)
        return false;
    // Both ends are exclusive. At height 246, minimum -80 and 2 pixels per step, position 0 has
    // its edge at 86, so rows 41 to 85 hit.
    const float edge = bottom(slider, position, pixelsPerStep);
    return float(point.y()) < edge && float(point.y()) > edge - float(kHeight);
}

} // namespace faderhandle

sliderFilterNoAbsGainInSetup::sliderFilterNoAbsGainInSetup(bool showMode, QSlider *slider)
    : showMode(showMode)
    , slider(slider)
{
    if (slider)
        pixelsPerStep = faderhandle::pixelsPerStep(slider, pixelsPerStep);
}

sliderFilterNoAbsGainInSetup::~sliderFilterNoAbsGainInSetup() = default;

bool sliderFilterNoAbsGainInSetup::onHandle(int x, int y) const
{
    return faderhandle::contains(slider, slider->value(), pixelsPerStep, QPoint(x, y));
}

void sliderFilterNoAbsGainInSetup::relativeStep(int y)
{
    if (y < lastY) {
        // The count is tested before it is raised, so the 21st upward move makes the step. A
        // change of direction leaves the other count standing; a step clears both.
        if (upCount++ > kMovesPerStep - 2) {
            slider->setValue(slider->value() + 1);
            upCount = downCount = 0;
        }
    } else if (y > lastY) {
        if (downCount++ > kMovesPerStep - 2) {
            slider->setValue(slider->value() - 1);
            upCount = downCount = 0;
        }
    }
    lastY = y;
}

bool sliderFilterNoAbsGainInSetup::eventFilter(QObject *watched, QEvent *event)
{
    if (!slider || watched != slider)
        return QObject::eventFilter(watched, event);

    const bool swallowed = faderhandle::filterEvent(
        event,
        [this](QPoint pos) {
            // Only in show mode, and then swallowed either way: the fader
            // must neither jump to the press nor start a drag of its own.
            if (!showMode)
                return false;
            if (onHandle(pos.x(), pos.y())) {
                dragging = true;
                lastY = pos.y();
            }
            return true;
        },
        [this](int y) {
            if (!dragging)
                return false;
            relativeStep(y);
            return true;
        },
        [this] {
            dragging = false;
            upCount = downCount = 0;
        });
    if (swallowed)
        return true;
    return QObject::eventFilter(watched, event);
}
