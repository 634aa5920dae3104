/*
 * Shows help pages in a dialog whose buttons act directly on the text browser, while each change
 * of page goes through updateWindowTitle to set the caption. The folder of shipped pages is one
 * setting for the whole process, and the constructor reads it once, so a later change does not
 * reach an open window.
 */
#include "app/helpbrowser.h"

#include "ui_helpbrowser.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>

namespace {
QString &programHelpOverride()
{
    static QString folder;
    return folder;
}
} // namespace

QString helpBrowser::programHelpFolder()
{
    // A program in /opt/app with no folder set gives /opt/app/help.
    const QString &folder = programHelpOverride();
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/help") : folder;
}

void helpBrowser::setProgramHelpFolder(const QString &folder)
{
    programHelpOverride() = folder;
}

helpBrowser::helpBrowser(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_helpBrowser)
{
    ui->setupUi(this);

    // home goes to the first page of the history, which is the index loaded below.
    connect(ui->indexButton, &QPushButton::clicked, ui->textBrowser, &QTextBrowser::home);
    connect(ui->backButton, &QPushButton::clicked, ui->textBrowser, &QTextBrowser::backward);
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
    // Connected before setSource below, so the first page sets the title too.
    connect(ui->textBrowser, &QTextBrowser::sourceChanged, this, &helpBrowser::updateWindowTitle);

    // Pages shipped beside the program win over the user's copies.
    ui->textBrowser->setSearchPaths(
        {programHelpFolder(),
         QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/help")});
    // Also announced when the page is missing, which titles it "page not found".
    ui->textBrowser->setSource(QUrl(QStringLiteral("help_index.html")));
}

helpBrowser::~helpBrowser()
{
    delete ui;
}

void helpBrowser::updateWindowTitle()
{
    const QString title = ui->textBrowser->documentTitle();
    setWindowTitle(title.isEmpty() ? QStringLiteral("page not found") : title);
}
