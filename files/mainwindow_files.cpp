// MainWindow's slots for the system file: the window title, the changed mark,
// the save question and the recent-file entries. Storing, recalling and the
// file commands are in mainwindow_projectfile.cpp, the preset library in
// mainwindow_presets.cpp.

#include "app/mainwindow.h"
#include "app/modeprompt.h"
#include "ui_mainwindow.h"

#include "app/productpage.h"
#include "files/grouptreedocument.h"
#include "files/projecttree.h"
#include "link/prompt.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtWidgets/QAction>
#include <QtWidgets/QProgressDialog>

namespace {

const QString kTitlePrefix = QStringLiteral("Varnolith by Dorvik Audio - ");

} // namespace

void MainWindow::setMacOpenedFileName(QString name)
{
    macOpenedFileName = name;
}

void MainWindow::currentProjectSaved()
{
    setWindowTitle(kTitlePrefix + projectFileName);
    projectChanged = false;
}

void MainWindow::currentProjectChanged()
{
    setWindowTitle(kTitlePrefix + projectFileName + QLatin1Char('*'));
    projectChanged = true;
}

int MainWindow::maybeSaveProject(bool withCancel)
{
    if (!projectChanged)
        return 0;
    prompt::Request request = modeprompt::request(
        this, modeIcon, tr("Current project is changed\n\nDo you want to save your changes?"),
        QMessageBox::Yes | QMessageBox::No);
    if (withCancel)
        request.buttons |= QMessageBox::Cancel;
    request.escapeAnswersNothing = true;
    switch (prompt::ask(request)) {
    case QMessageBox::No:
        return 1;
    case QMessageBox::Cancel:
        return 2;
    case QMessageBox::Yes:
        // Only a completed save clears the changed mark; a cancelled
        // "Save as" or a failed write counts as Cancel, so nothing is lost.
        actionSaveTriggered();
        return projectChanged ? 2 : 3;
    default:
        // Esc or a box closed without a choice: the operator decided nothing,
        // so nothing is saved and nothing replaced.
        return 2;
    }
}

void MainWindow::updateRecentFileActions()
{
    const QStringList files = QSettings().value(QStringLiteral("recentFileList")).toStringList();
    const int shown = qMin(files.size(), int(kRecentFileCount));
    for (int i = 0; i < shown; ++i) {
        recentFileActions[i]->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(files.at(i)).fileName()));
        recentFileActions[i]->setData(files.at(i));
        recentFileActions[i]->setVisible(true);
    }
    for (int i = shown; i < kRecentFileCount; ++i)
        recentFileActions[i]->setVisible(false);
    recentFilesSeparator->setVisible(shown > 0);
}

// ---- the product page and the end of a project load ----

void MainWindow::openDorvikKrvWebInfo() { productPage::open(); }
void MainWindow::projectLoadDone()
{
    // A build still running holds the window; its end closes it.
    if (projectLoadProgress && !projectBuild)
        projectLoadProgress->close();
}

void MainWindow::writeTreeItemXml(QXmlStreamWriter *writer, dndTreeWidgetItem *item)
{
    if (writer && item)
        grouptree::writeItem(writer, projecttree::record(item));
}
