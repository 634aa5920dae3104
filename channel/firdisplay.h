#pragma once
// The small FIR picture of one channel (overview rows, channel tiles, the
// group editor's table): magnitude and phase of its taps over 20 Hz to
// 20 kHz on a logarithmic grid, without labels. An empty tap list shows the
// bare grid.

#include <QtCore/QList>
#include <QtCore/QVector>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

class firDisplay : public QWidget
{
    Q_OBJECT

public:
    explicit firDisplay(QWidget *parent = nullptr);
    ~firDisplay() override;

    QList<float> firCoeffs() const { return coeffs; }
    // The grid under the curves (shared with every picture of its size).
    const QPixmap &grid() const { return *background; }

public slots:
    void setFirCoeffs(QList<float> coeffs);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap *background = nullptr;
    QList<float> coeffs;
    struct Bin { float level; float phase; };
    QVector<Bin> response; ///< level (dB) and phase (degrees) of the bins below 20 kHz
};
