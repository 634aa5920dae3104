// MainWindow's gig log viewer: a new viewer for every click, gone when closed.

#include "app/mainwindow.h"
#include "service/logfileinspector.h"

void MainWindow::on_gigInspectButton_clicked()
{
    auto *viewer = new logFileInspector(this);
    connect(viewer, &QDialog::finished, viewer, &QObject::deleteLater);
    viewer->show();
}
