#pragma once
// The interactive response view at the top of an EQ editor: six bands over
// 20 Hz to 20 kHz and +15 to -15 dB, the highlighted band in full colour, the
// others as translucent areas, the total response, the phase of all-pass
// bands and a diamond handle per band. It works on copies of the editor's
// records, changes nothing itself and reports drags, releases and confirmed
// resets through its signals.

#include "link/biquad.h"

#include <QtCore/QRectF>
#include <QtCore/QVector>
#include <QtGui/QFont>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

class eqWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBands = 6;

    explicit eqWindow(QWidget *parent = nullptr);

    // Copies all fields of the record into the band's slot; no redraw.
    void setBand(int band, const Biquad *record);
    // Makes `band` the highlighted band and schedules a repaint, which
    // renders the other bands into the band image first.
    void drawOtherBands(int band);
    // Schedules a repaint that renders the grid image, then the band image.
    // Both wait for the paint: an editor set up band by band while hidden
    // renders them once, when it is first seen.
    void drawGrid();
    // 4 x the phase of the band's response at the frequency, in radians.
    float getBandPhase(int band, float frequency);

    // Store one value without redrawing (the editor copies whole records).
    void setBandType(int band, int type);
    void setBandFreq(int band, float freq);
    void setBandQ(int band, float q);
    void setBandGain(int band, float gain);
    void setBandsEnabled(bool on); // the enable flag of all six slots

    const Biquad &band(int index) const { return bands[index]; }
    int activeBand() const { return active; }
    int pressedBand() const { return pressed; }
    // Where the band's handle was drawn last; null before the first paint
    // and for a band that shows no handle.
    QRectF handleRect(int band) const { return handles[band]; }
    // Linear magnitude of all six bands per pixel column, as last painted.
    const QVector<float> &totalResponse() const { return total; }

    // A scale label of the grid: its text drawn into rect with flags.
    struct Label
    {
        QRect rect;
        QString text;
        int flags;
    };
    // The grid's frequency and level labels at a size, in labelFont(): the
    // frequencies first, then the levels from the top down.
    QVector<Label> gridLabels(int width, int height) const;
    const QFont &labelFont() const { return font; }

public slots:
    void setEqBandPassive(int band, bool passive);
    bool getEqBandPassive(int band);
    bool isRightMouseButtonPressed();

signals:
    void bandCursorMove(float, float, int);
    void bandCursorQChange(int, int);
    void bandCursorConfirm(int);
    void resetEqBand(int);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    static bool validBand(int band) { return band >= 0 && band < kBands; }
    void recalcCoefficients();
    void renderGrid();
    void renderBands();
    bool hits(int band, const QPoint &pos) const;
    qreal handleX(float freq) const;

    Biquad bands[kBands];
    QPixmap gridImage;
    QPixmap bandImage;
    QVector<float> total;
    QVector<float> product;
    QFont font;
    int active = 0;
    bool gridStale = true;
    bool bandsStale = true;
    QRectF handles[kBands];
    bool passive[kBands] = {};
    int pressed = -1;
    bool rightButton = false;
    int lastRightX = 0;
    int leftMoves = 0; ///< counted left-drag moves since the last one reported
};
