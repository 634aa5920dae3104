#pragma once
// Event filter on the channel strip's fader. In show mode the fader can be
// grabbed only by its handle, and a drag moves it in slow relative steps, so a
// click or a wild drag never makes the gain jump. In both modes the wheel,
// double clicks and the paging keys are kept away from it.

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtGui/QMouseEvent>

class QAbstractSlider;
class QSlider;

// The wheel, double clicks and the paging keys, which no fader takes (the
// strip's and the group's filters both swallow them).
bool isBlockedFaderInput(const QEvent *event);

// Where a fader's handle is, for the strip's and the group's filters alike.
namespace faderhandle {
constexpr int kHeight = 46;       ///< pixels the handle covers along the fader
constexpr int kLeft = 34;         ///< handle columns, in the fader's coordinates
constexpr int kRight = 55;
constexpr int kMovesPerStep = 21; ///< move events in one direction per slow step

// Height of one step from the fader's height now; fallback for an empty range.
float pixelsPerStep(const QAbstractSlider *slider, float fallback);
// The handle's bottom edge at a slider position, in the fader's coordinates.
float bottom(const QAbstractSlider *slider, int position, float pixelsPerStep);
// Whether a point lies on the handle at that position.
bool contains(const QAbstractSlider *slider, int position, float pixelsPerStep, QPoint point);

// The event switch of both filters: blocked input is swallowed; a press, a
// move and a release go to the filter's own handling. True when swallowed.
template <typename Press, typename Move, typename Release>
bool filterEvent(QEvent *event, Press pressed, Move moved, Release released)
{
    if (isBlockedFaderInput(event))
        return true;
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        released();
        return false;
    case QEvent::MouseButtonPress:
        return pressed(static_cast<QMouseEvent *>(event)->pos());
    case QEvent::MouseMove:
        return moved(static_cast<QMouseEvent *>(event)->pos().y());
    default:
        return false;
    }
}
} // namespace faderhandle

class sliderFilterNoAbsGainInSetup : public QObject
{
public:
    static constexpr int kHandleHeight = faderhandle::kHeight;
    static constexpr int kHandleLeft = faderhandle::kLeft;
    static constexpr int kHandleRight = faderhandle::kRight;
    static constexpr int kMovesPerStep = faderhandle::kMovesPerStep;

    // The fader's current height fixes the pixels per step for good.
    sliderFilterNoAbsGainInSetup(bool showMode, QSlider *slider);
    ~sliderFilterNoAbsGainInSetup() override;

    void setShowMode(bool on) { showMode = on; }
    bool isShowMode() const { return showMode; }
    bool isDragging() const { return dragging; }
    float getPixelsPerStep() const { return pixelsPerStep; }

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool onHandle(int x, int y) const;
    void relativeStep(int y);

    bool showMode = false;
    bool dragging = false;       ///< a press on the handle in show mode, button still down
    QSlider *slider = nullptr;   ///< not owned
    float pixelsPerStep = 1;
    int lastY = 0;
    int downCount = 0;
    int upCount = 0;
};
