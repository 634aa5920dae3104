#include "app/debugtextbrowser.h"

#include "ui_debugtextbrowser.h"

#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QScrollBar>

debugTextBrowser::debugTextBrowser(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_debugTextBrowser)
{
    ui->setupUi(this);
}

debugTextBrowser::~debugTextBrowser()
{
    delete ui;
}

QString debugTextBrowser::logLine(const QDateTime &at, const QString &t)
{
    return at.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss ")) + t;
}

void debugTextBrowser::addLogLine(QString t)
{
    // Lines may carry anything a device sent: insert them as plain text, never
    // as markup (QTextEdit::append would guess rich text from a "<").
    QScrollBar *bar = ui->textBrowser->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextDocument *doc = ui->textBrowser->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    if (!doc->isEmpty())
        cursor.insertBlock();
    cursor.insertText(logLine(QDateTime::currentDateTime(), t));
    if (atBottom)
        bar->setValue(bar->maximum());
}
