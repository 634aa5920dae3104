/*
 * Draws live readings as one curve in a QCustomPlot dialog and drops them once they leave the time
 * window. Each value given to plot() is stamped with the clock in whole seconds, stored, and shown
 * at the right edge of the x axis. The value axis is either fitted to the stored samples or fixed
 * at 0 to yMax, as autoscaleOn decides. The curve is reached through graph(), so the constructor
 * has to add it before styling or plotting can work.
 */
#include "service/plotter.h"

#include "ui_plotter.h"
#include "link/theme.h"

#include <QtCore/QDateTime>

#include <qcustomplot.h>

namespace {

const QColor kTrace(170, 217, 223);

qint64 nowMs()
{
    return plotter::clock ? plotter::clock() : QDateTime::currentMSecsSinceEpoch();
}

} // namespace

plotter::plotter(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::plotter)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    ui->customPlot->addGraph();
    styleLook();

    ui->yAxisSpinBox->setValue(kDefaultMaximum);
    // Read back instead of copying the constant, because the spin box holds its value within its
    // own limits.
    yMax = ui->yAxisSpinBox->value();
    paused = false;
    autoscaleOn = true;
}

plotter::~plotter()
{
    delete ui;
}

QCPGraph *plotter::graph() const
{
    return ui->customPlot->graph(0);
}

void plotter::styleLook()
{
    QCustomPlot *p = ui->customPlot;
    p->setBackground(theme::color(theme::kDeep));
    p->axisRect()->setBackground(Qt::black);
    graph()->setPen(QPen(kTrace));
    graph()->setBrush(QColor(10, 10, 75, 160));
    graph()->setAntialiasedFill(false);

    for (QCPAxis *axis : {p->xAxis, p->yAxis}) {
        axis->setBasePen(QPen(kTrace, 1));
        axis->setTickPen(QPen(kTrace, 1));
        axis->setSubTickPen(QPen(kTrace, 1));
        axis->setTickLabelColor(kTrace);
        axis->grid()->setPen(QPen(QColor(170, 217, 223, 120)));
        axis->grid()->setSubGridVisible(true);
        axis->grid()->setSubGridPen(QPen(QColor(138, 167, 183, 80)));
        axis->grid()->setZeroLinePen(Qt::NoPen);
    }
    p->yAxis->setLabelColor(kTrace);

    QSharedPointer<QCPAxisTickerDateTime> clockTicker(new QCPAxisTickerDateTime);
    clockTicker->setDateTimeFormat(QStringLiteral("hh:mm:ss"));
    p->xAxis->setTicker(clockTicker);
    // Top and right axes mirror the bottom and left ones, without labels.
    p->axisRect()->setupFullAxesBox();
    connect(p->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), p->xAxis2,
            qOverload<const QCPRange &>(&QCPAxis::setRange));
    connect(p->yAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), p->yAxis2,
            qOverload<const QCPRange &>(&QCPAxis::setRange));
}

void plotter::plot(float value)
{
    const qint64 now = nowMs();
    // Readings that arrive during a pause are discarded, not queued.
    if (paused)
        return;
    // Integer division: 5999 ms gives key 5, so readings within one second share a key and stand
    // above each other.
    const double key = double(now / 1000);
    graph()->addData(key, double(value));
    // What scrolled out of view goes: a show runs for hours.
    graph()->data()->removeBefore(key - kWindowSeconds);
    ui->customPlot->xAxis->setRange(key - kWindowSeconds, key);
    if (autoscaleOn)
        graph()->rescaleValueAxis(false, false);
    ui->customPlot->replot();
}

void plotter::setVarType(QString type)
{
    // Samples of the previous quantity have another unit and must not share the axis with the new
    // ones.
    graph()->data()->clear();
    ui->customPlot->yAxis->setLabel(type);
    ui->customPlot->replot();
    ui->yAxisSpinBox->setSuffix(QLatin1Char(' ') + type);
}

void plotter::on_autoscale_clicked(bool checked)
{
    autoscaleOn = checked;
    if (checked) {
        // The text names what the next click will do, not the present state.
        ui->autoscale->setText(tr("autoscale off"));
        graph()->rescaleValueAxis(false, false);
    } else {
        ui->autoscale->setText(tr("autoscale on"));
        ui->customPlot->yAxis->setRange(0, yMax);
    }
    ui->customPlot->replot();
}

void plotter::on_yAxisSpinBox_valueChanged(int arg1)
{
    yMax = arg1;
    // While autoscaling, the new maximum is only remembered; switching autoscale off applies it.
    if (!autoscaleOn)
        ui->customPlot->yAxis->setRange(0, yMax);
    ui->customPlot->replot();
}

void plotter::on_playPauseButton_clicked(bool checked)
{
    paused = checked;
    ui->playPauseButton->setIcon(QIcon(checked ? QStringLiteral(":/images/play.png") : QStringLiteral(":/images/stop.png")));
}
