/*
 * Paints a dB scale from nothing but a width, a height and a font size. The static layout works
 * out the tick lines and label boxes without touching a widget, and paintEvent draws its result.
 * paintedLabels takes its boxes from the same function, so label positions have one source.
 */
#include "channel/meterscale.h"

#include <QtGui/QFont>
#include <QtGui/QPainter>

#include <cmath>

namespace {
constexpr int kMajorTicks = 7;
constexpr int kMinorPerMajor = 4;
} // namespace

meterScale::meterScale(QWidget *parent)
    : QWidget(parent)
{
    update();
}

meterScale::Layout meterScale::layout(int w, int h, int fs)
{
    Layout out;
    // The division is in whole pixels, so the remainder is left over at the top: a height of 230
    // gives a step of 38, a lowest tick at row 229 and a seventh at row 1.
    const float step = float(h / 6);
    const float minor = step / 5.0f;
    const int quarter = w / 4;
    for (int i = 0; i < kMajorTicks; ++i) {
        const float base = float(h) - float(i) * step;
        const int y = int(base - 1.0f);
        out.majorTicks << QLine(0, y, quarter, y);

        // Ticks 1 to 5 come out as -46, -32, -24, -18 and -13. Tick 0 needs a fixed text because
        // the formula would divide by zero, and tick 6 because it would give -10.
        QString text;
        float top = 0;
        if (i == 0) {
            text = QStringLiteral("-60");
            top = float(h) - float(fs + 2);
        } else if (i == kMajorTicks - 1) {
            text = QStringLiteral(" 0");
            top = base - float(fs - 3);
        } else {
            // 20 ln(10 / i), cut to an integer: the scale's labels as operators know them.
            text = QStringLiteral("-%1").arg(int(20.0f * std::log(100.0f / (10.0f * float(i)))));
            top = base - float(fs);
        }
        out.labels << Label{QRect(quarter + 2, int(top), 3 * quarter, 20), text};

        for (int j = 1; j <= kMinorPerMajor; ++j) {
            const int my = int(base - float(j) * minor);
            out.minorTicks << QLine(w / 8, my, quarter, my);
        }
    }
    // The top always has a tick, even when the seventh falls above the widget.
    out.majorTicks << QLine(0, 1, quarter, 1);
    return out;
}

QFont meterScale::labelFont(int fs)
{
    QFont font(QStringLiteral("Arial"), fs);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QVector<meterScale::Label> meterScale::paintedLabels(int w, int h, int fs)
{
    return layout(w, h, fs).labels;
}

void meterScale::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}

void meterScale::paintEvent(QPaintEvent *)
{
    const Layout l = layout(width(), height(), fontSize);
    const QPen tickPen(QColor(188, 217, 223, 200), 1);
    const QPen labelPen(QColor(188, 217, 223, 250), 1);
    QPainter painter(this);
    painter.setFont(labelFont(fontSize));
    painter.setPen(tickPen);
    painter.drawLines(l.majorTicks);
    painter.drawLines(l.minorTicks);
    painter.setPen(labelPen);
    for (const Label &label : paintedLabels(width(), height(), fontSize))
        painter.drawText(label.rect, kLabelFlags, label.text);
}
