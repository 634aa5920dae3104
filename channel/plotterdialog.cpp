/*
 * Wraps one QCustomPlot in a dialog and reduces it to naming two curves, feeding points and
 * setting four axes. Naming a curve is what creates its graph, and the point and clear methods
 * find graphs by index, so graph 0 must be named before graph 1 and each just once. Points sent to
 * a graph that does not exist yet are dropped. Adding and clearing do not redraw; the axis setters
 * do, through setupAxis, so a caller ends a batch of points with one of them.
 */
#include "channel/plotterdialog.h"
#include "link/theme.h"

#include <QtWidgets/QGridLayout>

#include <qcustomplot.h>

namespace {

const QColor kPanel = theme::color(theme::kDeep);
const QColor kAxis(170, 217, 223);

void styleAxis(QCPAxis *axis)
{
    const QPen pen(kAxis, 1, Qt::SolidLine);
    axis->setBasePen(pen);
    axis->setTickPen(pen);
    axis->setSubTickPen(pen);
    axis->setTickLabelColor(kAxis);
    axis->setLabelColor(kAxis);
}

void setupAxis(QCustomPlot *plot, QCPAxis *axis, float lower, float upper, bool logarithmic,
               const QString &label)
{
    axis->setLabel(label);
    if (logarithmic) {
        QSharedPointer<QCPAxisTickerLog> ticker(new QCPAxisTickerLog);
        ticker->setLogBase(10);
        // Eight sub ticks split a decade at 2, 3 and so on up to 9 times its lower bound.
        ticker->setSubTickCount(8);
        axis->setTicker(ticker);
        axis->setScaleType(QCPAxis::stLogarithmic);
    }
    // The chart keeps its old range for one it refuses (an empty span, or
    // a non-positive bound on a logarithmic axis).
    axis->setRange(lower, upper);
    // The label doubles as the switch for the axis: an empty one hides it, though its range still
    // applies to the graph on it.
    axis->setVisible(!label.isEmpty());
    plot->replot(QCustomPlot::rpRefreshHint);
}

QCPGraph *graphAt(QCustomPlot *plot, int index)
{
    return index < plot->graphCount() ? plot->graph(index) : nullptr;
}

// Adds a named graph on the axis pair; the legend stays at least 60 pixels
// wider than the latest name and `legendHeight` high.
void addNamedGraph(QCustomPlot *plot, QCPAxis *keyAxis, QCPAxis *valueAxis, const QString &name,
                   const QColor &colour, int legendHeight)
{
    const int width = QFontMetrics(plot->legend->font()).horizontalAdvance(name) + 60;
    // The plot owns the new graph and appends it, so its index is the number of graphs that were
    // there before.
    QCPGraph *graph = plot->addGraph(keyAxis, valueAxis);
    graph->setName(name);
    graph->setPen(QPen(colour, 1));
    graph->setAntialiasedFill(false);
    plot->legend->setMinimumSize(width, legendHeight);
}

} // namespace

plotterDialog::plotterDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Form)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("plotterDialog"));
    resize(400, 300);
    ui->gridLayout = new QGridLayout(this);
    ui->gridLayout->setObjectName(QStringLiteral("gridLayout"));
    ui->plotterUi = new QCustomPlot(this);
    ui->plotterUi->setObjectName(QStringLiteral("plotterUi"));
    ui->gridLayout->addWidget(ui->plotterUi, 0, 0, 1, 1);
    setWindowTitle(QCoreApplication::translate("plotterDialog", "impuls plot"));
    QMetaObject::connectSlotsByName(this);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);

    QCustomPlot *plot = ui->plotterUi;
    // With no interactions the user cannot drag or zoom, so the ranges stay as the axis setters
    // left them.
    plot->setInteractions(QCP::Interactions());
    plot->setBackground(QBrush(kPanel));
    plot->axisRect()->setBackground(QBrush(Qt::black));
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis, plot->xAxis2, plot->yAxis2})
        styleAxis(axis);
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis}) {
        axis->grid()->setPen(QPen(QColor(170, 217, 223, 120), 1));
        axis->grid()->setSubGridVisible(true);
        axis->grid()->setSubGridPen(QPen(QColor(138, 167, 183, 80), 1));
        // Without a pen of its own the zero line is drawn like the other grid lines.
        axis->grid()->setZeroLinePen(Qt::NoPen);
    }
    QFont legendFont = font();
    legendFont.setPointSize(6);
    plot->legend->setVisible(true);
    plot->legend->setFont(legendFont);
    plot->legend->setTextColor(kAxis);
    plot->legend->setBrush(QBrush(QColor(100, 100, 100, 100)));
    // Inset 0 is the legend, which QCustomPlot puts in the main axis rect's inset layout on
    // construction.
    plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
}

plotterDialog::~plotterDialog()
{
    // Frees only the struct of pointers; the layout and the plot are children of the dialog and go
    // with it.
    delete ui;
}

QCustomPlot *plotterDialog::plot() const
{
    return ui->plotterUi;
}

void plotterDialog::setGraph0Name(QString name)
{
    QCustomPlot *plot = ui->plotterUi;
    addNamedGraph(plot, plot->xAxis, plot->yAxis, name, QColor(255, 153, 50), 20);
}

void plotterDialog::setGraph1Name(QString name)
{
    QCustomPlot *plot = ui->plotterUi;
    addNamedGraph(plot, plot->xAxis2, plot->yAxis2, name, QColor(50, 255, 50), 32);
}

void plotterDialog::addGraph0Point(float key, float value)
{
    // The graph keeps its data sorted by key, so points may come in any order.
    if (QCPGraph *g = graphAt(ui->plotterUi, 0))
        g->addData(key, value);
}

void plotterDialog::addGraph1Point(float key, float value)
{
    if (QCPGraph *g = graphAt(ui->plotterUi, 1))
        g->addData(key, value);
}

void plotterDialog::clearGraph0()
{
    // Only the points go; the graph, its name and its legend entry stay, so feeding can resume at
    // once.
    if (QCPGraph *g = graphAt(ui->plotterUi, 0))
        g->data()->clear();
}

void plotterDialog::clearGraph1()
{
    if (QCPGraph *g = graphAt(ui->plotterUi, 1))
        g->data()->clear();
}

void plotterDialog::setXAxis(float lower, float upper, bool logarithmic, QString label)
{
    setupAxis(ui->plotterUi, ui->plotterUi->xAxis, lower, upper, logarithmic, label);
}

void plotterDialog::setYAxis(float lower, float upper, bool logarithmic, QString label)
{
    setupAxis(ui->plotterUi, ui->plotterUi->yAxis, lower, upper, logarithmic, label);
}

void plotterDialog::setXAxis2(float lower, float upper, bool logarithmic, QString label)
{
    setupAxis(ui->plotterUi, ui->plotterUi->xAxis2, lower, upper, logarithmic, label);
}

void plotterDialog::setYAxis2(float lower, float upper, bool logarithmic, QString label)
{
    setupAxis(ui->plotterUi, ui->plotterUi->yAxis2, lower, upper, logarithmic, label);
}
