#include "channel/firdisplay.h"

firDisplay::firDisplay(QWidget *parent)
    : QWidget(parent)
{
}

void firDisplay::setFirCoeffs(QList<float> taps)
{
    coeffs = taps;
    update();
}
