// MainWindow's slots for firmware, monitoring and logs.
// The download queue works (one download at a time, files kept in the data
// directory); reading update packs, the version check, the remote update and
// the monitors are placeholders until the service work lands.

#include "app/mainwindow.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <cstdio>

// ---- placeholders: the service work fills these in ----

void MainWindow::monitorDeviceTableWidget_itemClicked(QTableWidgetItem *) {}
void MainWindow::hideMonitorMdiWindow(int) {}
void MainWindow::setAmpErrorState() {}
void MainWindow::resetAmpErrorState() {}
void MainWindow::signalAmpError() {}
void MainWindow::on_gigInspectButton_clicked() {}
void MainWindow::clearAmpError(client *c)
{
    ampErrorClients.removeAll(c);
    if (ampErrorClients.isEmpty() && ampErrorTimer)
        ampErrorTimer->stop();
}
