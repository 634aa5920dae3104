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

sliderFilterNoAbsGainInSetup::sliderFilterNoAbsGainInSetup(bool showMode, QSlider *slider)
    : showMode(showMode)
    , slider(slider)
{
    if (slider) {
        const int steps = slider->maximum() + std::abs(slider->minimum());
        if (steps > 0)
            pixelsPerStep = float(slider->height() - kHandleHeight) / float(steps);
    }
}

sliderFilterNoAbsGainInSetup::~sliderFilterNoAbsGainInSetup() = default;

bool sliderFilterNoAbsGainInSetup::onHandle(int x, int y) const
{
    if (x < kHandleLeft || x > kHandleRight)
        return false;
    const int s = slider->value() + std::abs(slider->minimum());
    const float bottom = float(slider->height()) - float(s) * pixelsPerStep;
    return float(y) < bottom && float(y) > bottom - float(kHandleHeight);
}

void sliderFilterNoAbsGainInSetup::relativeStep(int y)
{
    if (y < lastY) {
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

    if (isBlockedFaderInput(event))
        return true;

    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        dragging = false;
        upCount = downCount = 0;
        break;
    case QEvent::MouseButtonPress:
        if (showMode) {
            // Swallowed either way: the fader must neither jump to the press
            // nor start a drag of its own.
            const QPoint pos = static_cast<QMouseEvent *>(event)->pos();
            if (onHandle(pos.x(), pos.y())) {
                dragging = true;
                lastY = pos.y();
            }
            return true;
        }
        break;
    case QEvent::MouseMove:
        if (dragging) {
            relativeStep(static_cast<QMouseEvent *>(event)->pos().y());
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
