/*
 * Keeps the accepted text apart from the line edit: OK and Return copy it before closing, while
 * Cancel closes without copying, so getText() then still gives the text accepted earlier, or an
 * empty one.
 */
#include "app/simpletextinput.h"

#include "ui_simpletextinput.h"

simpleTextInput::simpleTextInput(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_simpleTextInput)
{
    // setupUi() also connects the on_... slots by their names, so renaming one of them cuts its
    // connection without a build error.
    ui->setupUi(this);
    window()->setWindowTitle(QStringLiteral("Varnolith"));
}

simpleTextInput::~simpleTextInput()
{
    delete ui;
}

QString simpleTextInput::getText() const
{
    return acceptedText;
}

void simpleTextInput::setText(const QString &text)
{
    ui->lineEdit->setText(text);
}

void simpleTextInput::selectAllText()
{
    ui->lineEdit->setSelection(0, ui->lineEdit->text().length());
    ui->lineEdit->setFocus(Qt::OtherFocusReason);
}

void simpleTextInput::setLabelText(const QString &text)
{
    ui->displayTextLabel->setText(text);
}

QString simpleTextInput::labelText() const
{
    return ui->displayTextLabel->text();
}

void simpleTextInput::on_okButton_clicked()
{
    acceptedText = ui->lineEdit->text();
    accept();
}

void simpleTextInput::on_cancelButton_clicked()
{
    reject();
}

void simpleTextInput::on_lineEdit_returnPressed()
{
    on_okButton_clicked();
}
