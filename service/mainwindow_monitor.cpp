// MainWindow's Monitoring tab: the list of amplifiers in error with the
// blinking marks in the monitor table and on the tab, and one device
// monitor window per amplifier on the monitor desktop.

#include "app/mainwindow.h"
#include "link/client.h"
#include "service/devicemonitor.h"
#include "ui_mainwindow.h"

#include <QtCore/QTimer>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTableWidget>

namespace {

constexpr int kStatusColumn = 3;
constexpr int kIdColumn = 1;
const QColor kStatusGood(0, 115, 0);

// Which half of the blink comes next; one for the whole program.
bool blinkRed = true;

// The status cells of the rows of one device (its ID in column 1's user data).
QList<QTableWidgetItem *> statusCells(QTableWidget *table, int id)
{
    QList<QTableWidgetItem *> cells;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *idCell = table->item(row, kIdColumn);
        QTableWidgetItem *status = table->item(row, kStatusColumn);
        if (idCell && status && idCell->data(Qt::UserRole).toInt() == id)
            cells << status;
    }
    return cells;
}

} // namespace

void MainWindow::setAmpErrorState()
{
    auto *c = qobject_cast<client *>(sender());
    if (!c)
        return;
    // An amplifier repeats its fault with every status record, for hours:
    // listed once, it is cleared just the same and the list stays small.
    if (!ampErrorClients.contains(c))
        ampErrorClients.append(c);
    if (!ampErrorTimer->isActive())
        ampErrorTimer->start();
}

void MainWindow::resetAmpErrorState()
{
    if (auto *c = qobject_cast<client *>(sender()))
        clearAmpError(c);
}

void MainWindow::signalAmpError()
{
    QList<QTableWidgetItem *> marked;
    for (client *c : qAsConst(ampErrorClients))
        marked += statusCells(monitorDeviceTable, c->getMatchIndex());

    // Sorting off while writing: a changed cell must not move rows under us.
    const bool sorting = monitorDeviceTable->isSortingEnabled();
    monitorDeviceTable->setSortingEnabled(false);
    for (QTableWidgetItem *cell : qAsConst(marked)) {
        cell->setText(QStringLiteral("ERROR check oplog"));
        cell->setBackground(blinkRed ? QColor(Qt::red) : QColor(Qt::transparent));
    }
    monitorDeviceTable->setSortingEnabled(sorting);
    ui->tabWidget->tabBar()->setTabTextColor(ui->tabWidget->indexOf(ui->Monitoring),
                                             blinkRed ? QColor(Qt::red) : QColor(Qt::black));
    blinkRed = !blinkRed;
}

void MainWindow::clearAmpError(client *c)
{
    if (!c)
        return;
    // A device leaving the project has no rows left: switching sorting back
    // on would sort the whole table again, once for every device that goes.
    const QList<QTableWidgetItem *> cells = statusCells(monitorDeviceTable, c->getMatchIndex());
    if (!cells.isEmpty()) {
        const bool sorting = monitorDeviceTable->isSortingEnabled();
        monitorDeviceTable->setSortingEnabled(false);
        for (QTableWidgetItem *cell : cells) {
            cell->setBackground(kStatusGood);
            cell->setText(QStringLiteral("OK"));
        }
        monitorDeviceTable->setSortingEnabled(sorting);
    }

    ampErrorClients.removeAll(c);
    if (ampErrorClients.isEmpty()) {
        if (ampErrorTimer)
            ampErrorTimer->stop();
        ui->tabWidget->tabBar()->setTabTextColor(ui->tabWidget->indexOf(ui->Monitoring), Qt::black);
    }
}

void MainWindow::monitorDeviceTableWidget_itemClicked(QTableWidgetItem *item)
{
    if (!item)
        return;
    const int key = item->data(Qt::UserRole).toInt();
    client *c = projectDevices.value(key, nullptr);
    if (!c || monitorWindows.contains(key))
        return;

    auto *monitor = new deviceMonitor(this, c);
    monitorWindows.insert(key, monitor);
    connect(monitor, &deviceMonitor::hideMdiWindow, this, &MainWindow::hideMonitorMdiWindow);
    QMdiSubWindow *window = monitorMdiArea->addSubWindow(monitor, Qt::FramelessWindowHint);
    // No menu is attached: a right click does nothing.
    window->setContextMenuPolicy(Qt::CustomContextMenu);
    window->show();
    // The desktop places a monitor wider (or taller) than itself with its far
    // edge on the desktop's, left of the view: it would open scrolled to its
    // right end, channel 1 and the tabs out of sight.
    const QPoint placed = window->pos();
    if (placed.x() < 0 || placed.y() < 0)
        window->move(qMax(0, placed.x()), qMax(0, placed.y()));
}

void MainWindow::hideMonitorMdiWindow(int key)
{
    deviceMonitor *monitor = monitorWindows.value(key, nullptr);
    if (!monitor)
        return;
    const QList<QMdiSubWindow *> windows = monitorMdiArea->subWindowList(QMdiArea::CreationOrder);
    for (QMdiSubWindow *window : windows) {
        if (window->widget() == monitor) {
            window->deleteLater();
            break;
        }
    }
    monitor->deleteLater();
    monitorWindows.remove(key);
}
