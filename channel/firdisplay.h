#pragma once
// The small FIR response picture of one channel (overview rows, channel tiles).
// Placeholder until the channel strip work lands: it keeps the taps and
// paints nothing of them yet.

#include <QtCore/QList>
#include <QtWidgets/QWidget>

class firDisplay : public QWidget
{
    Q_OBJECT

public:
    explicit firDisplay(QWidget *parent = nullptr);

    QList<float> firCoeffs() const { return coeffs; }

public slots:
    void setFirCoeffs(QList<float> coeffs);

private:
    QList<float> coeffs;
};
