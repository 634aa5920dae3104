/*
 * Both OK and Return store the edited text and accept the dialog, while the next button only emits
 * the text and leaves the dialog open. The on_ slots are connected by their names in setupUi, so
 * renaming one or its widget silently breaks the link.
 */
#include "app/inputtextdialog.h"
#include "link/textfit.h"

#include "ui_inputtextdialog.h"

#include <QtGui/QKeySequence>

InputTextDialog::InputTextDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_InputTextDialog)
{
    ui->setupUi(this);
    textfit::fitButtonFont(ui->nextItemButton);
    window()->setWindowTitle(QStringLiteral("Varnolith"));
    // Tab steps to the next item instead of moving the focus.
    ui->nextItemButton->setShortcut(QKeySequence(Qt::Key_Tab));
}

InputTextDialog::~InputTextDialog()
{
    delete ui;
}

QString InputTextDialog::getText() const
{
    return acceptedText;
}

void InputTextDialog::setText(const QString &text)
{
    ui->lineEdit->setText(text);
}

void InputTextDialog::selectAllText()
{
    ui->lineEdit->setSelection(0, ui->lineEdit->text().length());
    ui->lineEdit->setFocus(Qt::OtherFocusReason);
}

void InputTextDialog::setLabelText(const QString &text)
{
    ui->displayTextLabel->setText(text);
}

QString InputTextDialog::labelText() const
{
    return ui->displayTextLabel->text();
}

void InputTextDialog::on_okButton_clicked()
{
    // Stored before accept(), whose signal may already lead a receiver to getText.
    acceptedText = ui->lineEdit->text();
    accept();
}

void InputTextDialog::on_cancelButton_clicked()
{
    // acceptedText stays as it was, so a reused dialog still returns the earlier accepted text.
    reject();
}

void InputTextDialog::on_lineEdit_returnPressed()
{
    on_okButton_clicked();
}

void InputTextDialog::on_nextItemButton_clicked()
{
    emit nextPressed(ui->lineEdit->text());
}
