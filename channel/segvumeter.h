#pragma once
// A self-contained two-bar level meter ("IN" and "OUT") with a numeric
// readout above each bar, drawn as segmented bars on a bevelled panel. It
// scales with the widget: everything is painted on a 100 x 540 canvas.

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

class segVuMeter : public QWidget
{
    Q_OBJECT

public:
    explicit segVuMeter(QWidget *parent = nullptr);

    double minValue() const { return minimum; }
    double maxValue() const { return maximum; }
    double inputValue() const { return input; }
    double outputValue() const { return output; }

    // Height on the canvas of the unlit part of a bar showing value; the
    // whole bar when the range is empty.
    double unlitHeight(double value) const;
    // The readout above a bar: counts down from 0 at the top of the range.
    QString readout(double value) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void setColorBg(QColor color);
    void setColorValue(QColor color);
    void setColorHigh(QColor color);
    void setColorLow(QColor color);
    void setValueDim(int points);
    void setInputValue(double value);
    void setOutputValue(double value);
    void setMinValue(double value);
    void setMaxValue(double value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintPanel();
    void paintBars();
    void paintReadouts();
    double bounded(double value) const;

    double minimum = 0.0;
    double maximum = 100.0;
    double input = 0.0;
    double output = 0.0;
    int valueFontSize = 9;
    QColor background {0, 55, 54};
    QColor valueColor {170, 217, 223};
    QColor high {255, 0, 0};
    QColor low {0, 255, 0};
};
