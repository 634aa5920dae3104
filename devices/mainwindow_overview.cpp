// MainWindow's overview tree: one row per output channel under each
// amplifier's item, live input meters and limit lamps while the Overview tab
// is in use, and cells kept current from the clients' signals.

#include "app/mainwindow.h"
#include "app/modeprompt.h"
#include "ui_mainwindow.h"

#include "channel/eqdisplay.h"
#include "channel/firdisplay.h"
#include "devices/deviceviews.h"
#include "channel/meter.h"
#include "devices/tablerows.h"
#include "devices/treewidgetitem.h"
#include "link/client.h"
#include "link/prompt.h"
#include "devices/tablecolumns.h"

#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QtMath>
#include <QtGui/QLinearGradient>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>

#include <cmath>

using tablerows::bad;
using tablerows::clear;

using namespace overviewcolumns;

namespace {

QLinearGradient gradient(QPointF from, QPointF to, const QList<QPair<qreal, QColor>> &stops)
{
    QLinearGradient g(from, to);
    g.setCoordinateMode(QGradient::ObjectBoundingMode);
    for (const auto &stop : stops)
        g.setColorAt(stop.first, stop.second);
    return g;
}

QWidget *cellContainer()
{
    auto *container = new QWidget;
    container->setAttribute(Qt::WA_TranslucentBackground);
    return container;
}

// A cell holding one small response curve (EQ or FIR).
QWidget *curveCell(QWidget *curve)
{
    QWidget *cell = cellContainer();
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(1, 1, 1, 1);
    curve->setFixedSize(100, 21);
    layout->addWidget(curve, 4);
    return cell;
}

Meter *makeMeter(QSize size, bool horizontal, float minimum, float maximum, const QGradient &background,
                 const QGradient &level, float first)
{
    auto *meter = new Meter;
    meter->setFixedSize(size);
    meter->setLevelGradient(level);
    meter->setBackgroundGradient(background);
    meter->setMinimum(minimum);
    meter->setMaximum(maximum);
    meter->setHorizontal(horizontal);
    meter->setLevel(first);
    return meter;
}

// A channel row of the overview that keeps its cells' meters and curves:
// the meters are set for every row on every tick, and asking the tree for
// each cell's widget costs a look-up in its index map each time.
class ChannelRow : public TreeWidgetItem
{
public:
    using TreeWidgetItem::TreeWidgetItem;

    QPointer<Meter> input, limit, temp;
    QPointer<eqDisplay> eq;
    QPointer<firDisplay> fir;
    bool cellsWaiting = false; ///< its cell widgets are made when the overview shows
};

ChannelRow *channelRow(QTreeWidgetItem *row)
{
    return dynamic_cast<ChannelRow *>(row);
}

template<typename T>
T *cell(QTreeWidgetItem *row, QPointer<T> ChannelRow::*widget)
{
    ChannelRow *r = channelRow(row);
    return r ? (r->*widget).data() : nullptr;
}

QString gainText(float gain)
{
    return QStringLiteral("  ") + QLocale().toString(double(gain), 'f', 1) + QStringLiteral(" dB  ");
}

QString delayText(double samples)
{
    return QLocale().toString(samples / 96.0, 'f', 2) + QStringLiteral(" ms");
}

void setMuteCell(QTreeWidgetItem *row, bool muted)
{
    row->setText(OvMute, muted ? QStringLiteral("  muted  ") : QStringLiteral("unmuted"));
    row->setBackground(OvMute, muted ? bad() : clear());
}

void setPolarityCell(QTreeWidgetItem *row, bool reversed)
{
    row->setText(OvPolarity, reversed ? QStringLiteral("reversed") : QStringLiteral("  normal  "));
    row->setBackground(OvPolarity, reversed ? bad() : clear());
}

// Level in meter units (dB + 60) of a linear level.
float meterUnits(float linear)
{
    return float(20.0 * std::log10(double(linear)) + 60.0);
}

} // namespace

namespace {

// The cell widgets of a channel row: its input meter and "pre fad." box,
// limit lamp, temperature meter and the two curves.
void makeCells(QTreeWidget *tree, ChannelRow *row)
{
    const QLinearGradient inputBackground = gradient({1, 0}, {1, 1}, {{0, QColor(0, 65, 0)}});
    const QLinearGradient inputLevel = gradient({1, 0}, {1, 1}, {{1, QColor(0, 255, 0)}});
    const QLinearGradient limit = gradient({1, 0}, {1, 1}, {{0, QColor(65, 0, 0)}});
    const QLinearGradient tempBackground = gradient({0, 0}, {1, 0}, {{1, QColor(0, 0, 0)}});
    const QLinearGradient tempLevel = gradient({0, 0}, {1, 0},
                                               {{0.2, QColor(0, 0, 128)},
                                                {0.3, QColor(0, 32, 170)},
                                                {0.4, QColor(0, 170, 255)},
                                                {0.5, QColor(67, 255, 179)},
                                                {0.6, QColor(188, 254, 56)},
                                                {0.7, QColor(254, 181, 0)},
                                                {0.8, QColor(255, 47, 0)},
                                                {1, QColor(135, 0, 0)}});

    // The cells' looks, given once to the whole overview: a style sheet of
    // each cell's own would be parsed and matched for every one of them.
    if (tree->styleSheet().isEmpty())
        tree->setStyleSheet(QStringLiteral("QWidget#overviewSignalCell, QWidget#overviewSignalCell QWidget "
                                           "{ background: url(:/images/dorvik-background.png) } "
                                           "QCheckBox#overviewPreFader { font: 7pt; }"));

    // Input signal: meter and "pre fad." box.
    QWidget *signalCell = cellContainer();
    signalCell->setObjectName(QStringLiteral("overviewSignalCell"));
    auto *signalLayout = new QGridLayout(signalCell);
    signalLayout->setContentsMargins(0, 0, 0, 0);
    Meter *input = makeMeter(QSize(80, 12), true, 0, 55, inputBackground, inputLevel, 0);
    auto *preFader = new QCheckBox(MainWindow::tr("pre fad."));
    preFader->setObjectName(QStringLiteral("overviewPreFader"));
    preFader->setChecked(false);
    QObject::connect(preFader, &QCheckBox::clicked, input, &Meter::setPostFader);
    signalLayout->addWidget(input, 0, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    signalLayout->addWidget(preFader, 0, 1, Qt::AlignHCenter | Qt::AlignVCenter);

    QWidget *limitCell = cellContainer();
    auto *limitLayout = new QHBoxLayout(limitCell);
    limitLayout->setContentsMargins(0, 0, 0, 0);
    Meter *lamp = makeMeter(QSize(18, 12), false, 0, 10, limit, limit, 0);
    limitLayout->addWidget(lamp, 4);

    auto *eq = new eqDisplay;
    QWidget *eqCell = curveCell(eq);
    auto *fir = new firDisplay;
    QWidget *firCell = curveCell(fir);

    QWidget *tempCell = cellContainer();
    auto *tempLayout = new QHBoxLayout(tempCell);
    tempLayout->setContentsMargins(0, 0, 0, 0);
    Meter *temp = makeMeter(QSize(80, 12), true, 10, 100, tempBackground, tempLevel, 10);
    tempLayout->addWidget(temp, 4);

    tree->setItemWidget(row, OvSignal, signalCell);
    tree->setItemWidget(row, OvLimit, limitCell);
    tree->setItemWidget(row, OvTemp, tempCell);
    tree->setItemWidget(row, OvEq, eqCell);
    tree->setItemWidget(row, OvFir, firCell);
    row->input = input;
    row->limit = lamp;
    row->temp = temp;
    row->eq = eq;
    row->fir = fir;
    row->cellsWaiting = false;
}

// The cells of the rows added while the overview was not shown: a thousand
// rows' widgets styled while a large project is recalled cost it a third of
// a second. They are made a few rows at a time once the rows have stopped
// coming for a while, after the recall and the amplifiers' pushes, and those
// still waiting when the overview shows are made then.
class WaitingCells : public QObject
{
public:
    static constexpr int kRowsATurn = 4;
    static constexpr int kPauseMs = 25;
    static constexpr int kQuietMs = 2000; ///< after the last row came

    WaitingCells(MainWindow *w, QTreeWidget *tree)
        : QObject(tree)
        , w(w)
        , tree(tree)
    {
        setObjectName(QStringLiteral("overviewWaitingCells"));
        tree->installEventFilter(this);
        pause.setSingleShot(true);
        QObject::connect(&pause, &QTimer::timeout, this, [this] { makeSome(); });
    }

    // A row of tree waits for its cells.
    static void add(MainWindow *w, QTreeWidget *tree)
    {
        auto *cells = tree->findChild<WaitingCells *>(QStringLiteral("overviewWaitingCells"),
                                                      Qt::FindDirectChildrenOnly);
        if (!cells)
            cells = new WaitingCells(w, tree);
        ++cells->waiting;
        cells->pause.start(kQuietMs);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == tree && event->type() == QEvent::Show && waiting > 0) {
            // Made with the viewport hidden: each widget shown on a shown
            // window looks for the widget under the pointer across it all.
            QWidget *viewport = tree->viewport();
            const bool shown = !viewport->isHidden();
            if (shown)
                viewport->hide();
            make(-1);
            if (shown)
                viewport->show();
        }
        return false;
    }

private:
    void makeSome()
    {
        if (waiting <= 0 || tree->isVisible())
            return;
        if (w->projectLoading) {
            pause.start(kQuietMs);
            return;
        }
        if (make(kRowsATurn))
            pause.start(kPauseMs);
    }

    // Makes the cells of up to budget waiting rows, of all when budget is
    // negative; true while rows are left waiting.
    bool make(int budget)
    {
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *device = tree->topLevelItem(i);
            bool made = false;
            bool left = false;
            for (int j = 0; j < device->childCount() && !left; ++j) {
                ChannelRow *row = channelRow(device->child(j));
                if (!row || !row->cellsWaiting)
                    continue;
                if (budget == 0) {
                    left = true;
                    break;
                }
                makeCells(tree, row);
                made = true;
                --waiting;
                if (budget > 0)
                    --budget;
            }
            client *c = made ? w->projectDevices.value(device->data(0, Qt::UserRole).toInt(), nullptr) : nullptr;
            if (c && device == deviceViews(w).overview()->device(c->getMatchIndex())) {
                // What a status refresh and a temperature report would have shown.
                writeOverviewCurves(c, device);
                showOverviewTemp(w, c);
            }
            if (left)
                return true;
        }
        waiting = 0; // rows that went while waiting
        return false;
    }

    MainWindow *const w;
    QTreeWidget *const tree;
    QTimer pause;
    int waiting = 0;
};

} // namespace

void MainWindow::addDeviceToOverview(int channel, QTreeWidgetItem *deviceItem)
{
    if (!deviceItem)
        return;
    auto *row = new ChannelRow(deviceItem);
    QTreeWidget *tree = row->treeWidget();

    for (int column = OvChannelName; column <= OvTemp; ++column)
        row->setTextAlignment(column, Qt::AlignHCenter | Qt::AlignVCenter);

    row->setText(OvInput, tr("analog no input"));
    setPolarityCell(row, false);
    row->setText(OvGain, gainText(-60.0f));
    setMuteCell(row, true);
    row->setText(OvDelay, delayText(0));

    // The cells now while the overview is shown, else when it shows; a row
    // in no tree gets none, as nothing can show them.
    if (tree && tree->isVisible()) {
        makeCells(tree, row);
    } else if (tree) {
        row->cellsWaiting = true;
        WaitingCells::add(this, tree);
    }

    row->setText(OvDevice, QStringLiteral("ch %0").arg(channel + 1));
    row->setText(OvChannelName, QStringLiteral("no_name"));
}

namespace {

// The sending client when it is the project's client of its ID; a client
// already taken out of the project (released later) finds no rows.
client *projectSender(const MainWindow *w, QObject *sender)
{
    auto *c = qobject_cast<client *>(sender);
    return c && w->projectDevices.value(c->getMatchIndex()) == c ? c : nullptr;
}

// The row of a client's output channel: the child at that index of the
// device item carrying the client's device ID.
QTreeWidgetItem *overviewRow(MainWindow *w, client *c, int channel)
{
    if (!c || channel < 0)
        return nullptr;
    QTreeWidgetItem *device = deviceViews(w).overview()->device(c->getMatchIndex());
    return device && channel < device->childCount() ? device->child(channel) : nullptr;
}

// That row and the rows of the channels following it, up to the next lead channel.
QList<QTreeWidgetItem *> overviewRowsFrom(MainWindow *w, client *c, int channel)
{
    QList<QTreeWidgetItem *> rows;
    QTreeWidgetItem *first = overviewRow(w, c, channel);
    if (!first)
        return rows;
    rows << first;
    const int mask = MainWindow::outputModeChannelMask(c->getOutputModus());
    QTreeWidgetItem *device = first->parent();
    for (int j = channel + 1; j < c->getNumChannelOutputs() && j < device->childCount(); ++j) {
        if (j < 4 && (mask >> j) & 1)
            break;
        rows << device->child(j);
    }
    return rows;
}

QList<QTreeWidgetItem *> rowsOfSender(MainWindow *w, QObject *sender, int channel)
{
    return overviewRowsFrom(w, projectSender(w, sender), channel);
}

} // namespace

void MainWindow::setOverviewSignal()
{
    QTreeWidget *tree = ui->overviewTreeWidget;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *device = tree->topLevelItem(i);
        const auto found = projectDevices.constFind(device->data(0, Qt::UserRole).toInt());
        if (found == projectDevices.constEnd() || !found.value())
            continue;
        client *c = found.value();
        const bool standby = c->isInStandby();
        for (int j = 0; j < device->childCount(); ++j) {
            QTreeWidgetItem *row = device->child(j);
            if (Meter *input = cell(row, &ChannelRow::input)) {
                float level = c->getChannelInputMeterMean(j);
                if (input->getPostFader())
                    level = float(level / std::pow(10.0, double(c->getGain(j)) / 20.0));
                input->setLevel(meterUnits(level));
            }
            if (Meter *lamp = cell(row, &ChannelRow::limit)) {
                const double clip = 20.0 * std::log10(double(c->getChannelClipMeter(j)));
                lamp->setWarning(clip < -4.0 && !standby);
            }
        }
    }
}

void MainWindow::setOverviewTemp()
{
    showOverviewTemp(this, qobject_cast<client *>(sender()));
}

DeviceViews &deviceViews(MainWindow *w)
{
    if (!w->deviceViewIndex) {
        w->deviceViewIndex = new DeviceViews(w, w->uiRefreshTimer, w->ui->overviewTreeWidget);
        // Polarity, gain, mute and the limit lamps: sized to their contents.
        w->deviceViewIndex->overview()->setFitOnRowChanges(
            {overviewcolumns::OvPolarity, overviewcolumns::OvGain, overviewcolumns::OvMute, overviewcolumns::OvLimit});
    }
    return *w->deviceViewIndex;
}

void writeOverviewCurves(client *c, QTreeWidgetItem *device)
{
    const int mask = MainWindow::outputModeChannelMask(c->getOutputModus());
    for (int row = 0; row < device->childCount(); ++row) {
        const int lead = MainWindow::leadChannelOf(mask, row);
        QTreeWidgetItem *item = device->child(row);
        if (eqDisplay *eq = cell(item, &ChannelRow::eq)) {
            // One redraw for the six bands; the last band ends up active
            // as before.
            for (int band = 0; band < eqDisplay::kBands; ++band)
                eq->setBand(band, c->getUserEq(lead, band));
            eq->updateCurve(eqDisplay::kBands - 1);
        }
        if (firDisplay *fir = cell(item, &ChannelRow::fir))
            fir->setFirCoeffs(c->getFirCoeffs(lead));
    }
}

void showOverviewTemp(MainWindow *w, client *reporting)
{
    client *c = projectSender(w, reporting);
    QTreeWidgetItem *first = overviewRow(w, c, 0);
    if (!first)
        return;
    QTreeWidgetItem *device = first->parent();
    for (int i = 0; i < device->childCount(); ++i) {
        if (Meter *temp = cell(device->child(i), &ChannelRow::temp))
            temp->setLevel(float(c->getChannelTemp(i)));
    }
}

void MainWindow::setOverviewMute(bool muted, int channel)
{
    setOverviewMuteOf(qobject_cast<client *>(sender()), muted, channel);
}

void MainWindow::setOverviewPolarityReversed(bool reversed, int channel)
{
    setOverviewPolarityReversedOf(qobject_cast<client *>(sender()), reversed, channel);
}

void MainWindow::setOverviewGain(float gain, int channel)
{
    setOverviewGainOf(qobject_cast<client *>(sender()), gain, channel);
}

void MainWindow::setOverviewDelay(double delay, int channel)
{
    setOverviewDelayOf(qobject_cast<client *>(sender()), delay, channel);
}

void MainWindow::setOverviewEq(int channel, int band)
{
    setOverviewEqOf(qobject_cast<client *>(sender()), channel, band);
}

void MainWindow::setOverviewFir(int channel)
{
    setOverviewFirOf(qobject_cast<client *>(sender()), channel);
}

void MainWindow::setOverviewMuteOf(client *c, bool muted, int channel)
{
    for (QTreeWidgetItem *row : rowsOfSender(this, c, channel))
        setMuteCell(row, muted);
}

void MainWindow::setOverviewPolarityReversedOf(client *c, bool reversed, int channel)
{
    for (QTreeWidgetItem *row : rowsOfSender(this, c, channel))
        setPolarityCell(row, reversed);
}

void MainWindow::setOverviewGainOf(client *c, float gain, int channel)
{
    const QString text = gainText(gain);
    bool changed = false;
    for (QTreeWidgetItem *row : rowsOfSender(this, c, channel)) {
        if (row->text(OvGain) == text)
            continue;
        row->setText(OvGain, text);
        changed = true;
    }
    // The width follows at the next refresh tick, once however many changed.
    if (changed)
        deviceViews(this).overview()->fitLater({OvGain});
}

void MainWindow::setOverviewDelayOf(client *c, double delay, int channel)
{
    for (QTreeWidgetItem *row : rowsOfSender(this, c, channel))
        row->setText(OvDelay, delayText(delay));
}

void MainWindow::setOverviewEqOf(client *reporting, int channel, int band)
{
    client *c = projectSender(this, reporting);
    if (band < 0 || band >= client::kBands)
        return;
    const QList<QTreeWidgetItem *> rows = overviewRowsFrom(this, c, channel);
    if (rows.isEmpty())
        return;
    const Biquad *record = c->getUserEq(channel, band);
    if (!record)
        return;
    for (QTreeWidgetItem *row : rows) {
        if (eqDisplay *eq = cell(row, &ChannelRow::eq)) {
            eq->setBand(band, record);
            eq->updateCurve(band);
        }
    }
}

void MainWindow::setOverviewFirOf(client *reporting, int channel)
{
    client *c = projectSender(this, reporting);
    const QList<QTreeWidgetItem *> rows = overviewRowsFrom(this, c, channel);
    if (rows.isEmpty())
        return;
    const QList<float> coeffs = c->getFirCoeffs(channel);
    for (QTreeWidgetItem *row : rows) {
        if (firDisplay *fir = cell(row, &ChannelRow::fir))
            fir->setFirCoeffs(coeffs);
    }
}

void MainWindow::on_overviewTreeWidget_itemDoubleClicked(QTreeWidgetItem *item, int column)
{
    if (!item || !item->parent() || item->parent()->parent())
        return;
    switch (column) {
    case OvPolarity:
    case OvGain:
    case OvMute:
    case OvDelay:
    case OvEq:
    case OvFir:
        break;
    default:
        return;
    }

    const QString group = item->text(OvGroup);
    if (!group.isEmpty()) {
        modeprompt::ask(this, modeIcon,
                        tr("<p>Channel in group \"%1\" cannot be controlled from the overview!</p>"
                           "<p>Go to the Group Controller tab to control the channel</p>")
                            .arg(group));
        return;
    }

    const auto found = projectDevices.constFind(item->parent()->data(0, Qt::UserRole).toInt());
    if (found == projectDevices.constEnd() || !found.value())
        return;
    client *c = found.value();
    const QStringList words = item->text(OvDevice).split(QLatin1Char(' '));
    if (words.size() < 2)
        return;
    int channel = words.at(1).toInt() - 1;
    if (channel >= client::kChannels)
        return;

    // A channel the amplifier reported with an unknown preset belongs to the one before it.
    while (channel >= 0 && c->getChannelPresetIndex(channel) == client::kDeadPreset)
        --channel;
    if (channel > 0 && c->getBridgeMode(channel - 1))
        --channel;
    openChannelStrip(c, channel);
}
