#pragma once
// The channel strip's horizontal delay slider (samples at 96 kHz). Paints a
// scale of 31 ticks under the groove with a label on every second one, in
// the unit the strip has chosen.

#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtWidgets/QSlider>

class delaySlider : public QSlider
{
    Q_OBJECT

public:
    static constexpr int kInset = 23;    ///< scale starts and ends this far from the edges
    static constexpr int kTicks = 31;

    struct Tick
    {
        float x = 0;
        bool labelled = false; ///< every second tick, from the first
        QString label;         ///< the value at the tick, in the display unit
    };

    explicit delaySlider(QWidget *parent = nullptr);
    ~delaySlider() override;

    // Displayed quantity per slider unit; relabels the scale at once.
    void setStep(double valuePerUnit);
    double step() const { return valuePerUnit; }

    // The scale for a slider of this width: empty when it leaves no room.
    static QVector<Tick> scale(int width, int maximum, double valuePerUnit);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double valuePerUnit = 0.5;
};
