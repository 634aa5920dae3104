#pragma once
// Event filter on the channel strip's fader. In show mode the fader can be
// grabbed only by its handle, and a drag moves it in slow relative steps, so a
// click or a wild drag never makes the gain jump. In both modes the wheel,
// double clicks and the paging keys are kept away from it.

#include <QtCore/QObject>

class QEvent;
class QSlider;

// The wheel, double clicks and the paging keys, which no fader takes (the
// strip's and the group's filters both swallow them).
bool isBlockedFaderInput(const QEvent *event);

class sliderFilterNoAbsGainInSetup : public QObject
{
public:
    static constexpr int kHandleHeight = 46;   ///< pixels the handle covers along the fader
    static constexpr int kHandleLeft = 34;     ///< handle columns, in the fader's coordinates
    static constexpr int kHandleRight = 55;
    static constexpr int kMovesPerStep = 21;   ///< move events in one direction per step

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
