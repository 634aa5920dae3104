#include "channel/fircontroller.h"

#include <QtWidgets/QGridLayout>

firController::firController(QWidget *parent)
    : QWidget(parent)
    , grid(new QGridLayout)
{
}

QGridLayout *firController::getLayout()
{
    return grid;
}

void firController::setCoeffs(QList<float> taps, QString filterName)
{
    coeffs = taps;
    name = filterName;
}

QList<float> firController::getCoeffs()
{
    return coeffs;
}
