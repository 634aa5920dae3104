#pragma once
// The narrow dB scale beside the channel strip's two level meters: seven
// major ticks with labels and four minor ticks above each, painted from the
// widget's size and a font size alone.

#include <QtCore/QLine>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>

class meterScale : public QWidget
{
    Q_OBJECT

public:
    struct Label
    {
        QRect rect;
        QString text;
    };
    struct Layout
    {
        QVector<QLine> majorTicks; ///< bottom up, then the extra tick at row 1
        QVector<QLine> minorTicks;
        QVector<Label> labels;     ///< bottom up
    };

    explicit meterScale(QWidget *parent = nullptr);

    // Takes effect at the next repaint.
    void setFontSize(int points) { fontSize = points; }
    int getFontSize() const { return fontSize; }

    static Layout layout(int width, int height, int fontSize);
    // The font and text flags the labels are painted with: a label's box
    // places it, the widget's edge bounds it.
    static QFont labelFont(int fontSize);
    static constexpr int kLabelFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip;
    // The labels as painted: those of layout(), where the scale puts them.
    static QVector<Label> paintedLabels(int width, int height, int fontSize);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int fontSize = 7; ///< label points
};
