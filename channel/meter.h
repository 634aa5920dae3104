#pragma once
// The painted bar meter of the program (overview, channel strip, channel
// tiles, device monitors). Fed either a single value (setLevel) or a level
// with a peak-hold marker (setLevels). Drawing only copies regions of three
// pixmaps rendered from the gradients in advance, and a feed requests a
// repaint only when a pixel count changed: the overview feeds two meters per
// channel every 100 ms.

#include <QtGui/QBrush>
#include <QtGui/QPixmap>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

class QGradient;

class Meter : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kPeakHistory = 20; ///< peaks remembered by setLevels
    static constexpr int kHoldWindow = 10;  ///< newest peaks that decide the hold marker

    explicit Meter(QWidget *parent = nullptr);

    void setMinimum(float value) { minimum = value; }
    void setMaximum(float value) { maximum = value; }
    void setHorizontal(bool on) { horizontal = on; }
    void setInverted(bool on) { inverted = on; }

    // Set once the meter has its final size; resizing later keeps these pixmaps.
    void setLevelGradient(const QGradient &gradient);
    void setBackgroundGradient(const QGradient &gradient);

    void setLevel(float value);
    void setLevels(float level, float peak);
    // Frozen at the scale end while in standby; warnings are ignored then.
    void setStandby(bool standby);
    // The peaks held so far are old (the meter was not fed for a while, out
    // of view): the next setLevels fills the whole peak history with its
    // peak, so the hold marker shows only what is fed from then on.
    void restartHold() { holdRestart = true; }

    // What the next paint shows, in pixels (for tests and diagnostics).
    int levelPixels() const { return levelLength; }
    int holdPixels() const { return holdPosition; }
    bool isWarning() const { return warning; }
    bool isActive() const { return active; }
    int markerPixels() const { return markerThickness; }

public slots:
    void setWarning(bool on);
    void setPostFader(bool on) { postFader = on; }
    bool getPostFader() { return postFader; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // A pixmap of the widget's size filled with the brush and outlined,
    // shared with every meter of the same size and brush.
    QPixmap renderPixmap(const QBrush &brush) const;
    // update() while any part of the meter is inside its ancestors.
    void updateIfShown();
    // A value fed from the amplifier may be NaN (20 log10 of a negative level).
    float clean(float value) const { return value != value ? minimum : value; }

    float maximum = 60;
    float minimum = 0;
    int markerThickness = 1;   ///< pixels; width / 4 once the level gradient is set
    bool postFader = false;    ///< kept for the users; the meter never reads it
    int levelLength = 0;       ///< lit pixels
    int lastLevelLength = -1;
    int holdPosition = 0;      ///< hold marker, pixels from the bottom
    int lastHoldPosition = -1;
    bool warning = false;
    QVector<int> peakHistory;  ///< newest first
    bool holdRestart = false;  ///< the next peak replaces the whole history
    bool horizontal = false;
    bool inverted = false;
    bool holdMode = false;
    bool active = true;        ///< false in standby
    QBrush levelBrush;
    QBrush backgroundBrush;
    QPixmap warningPixmap;
    QPixmap backgroundPixmap;
    QPixmap litPixmap;
};
