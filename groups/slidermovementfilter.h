#pragma once
// The group fader's event filter: the fader moves only by dragging its
// handle, one step per pixel (one step per 21 moves in show mode), and
// ignores the wheel, double clicks and paging keys.

#include "channel/faderfilter.h"

#include <QtCore/QObject>

class QAbstractSlider;

class sliderMovementFilter : public QObject
{
    Q_OBJECT

public:
    static constexpr int kHandleHeight = faderhandle::kHeight;
    static constexpr int kHandleLeft = faderhandle::kLeft;
    static constexpr int kHandleRight = faderhandle::kRight;

    explicit sliderMovementFilter(QObject *parent = nullptr);
    ~sliderMovementFilter() override;

    void setSlider(QAbstractSlider *slider);
    void setShowMode(bool on) { showMode = on; }
    bool isShowMode() const { return showMode; }
    bool isArmed() const { return armed; }

    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void sendValue();

private:
    float handleBottom() const; ///< in the slider's coordinates
    void step(int direction, int count);
    void pointerMoved(int y);

    bool showMode = false;
    bool armed = false;                 ///< a drag that began on the handle is running
    QAbstractSlider *slider = nullptr;  ///< not owned
    float pixelsPerStep = 1.0f;
    int lastY = 0;
    int downMoves = 0;
    int upMoves = 0;
    int pendingValue = 0;
};
