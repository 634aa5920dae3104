#pragma once
// Asks for one line of text, with a "next" button (also on Tab) that hands
// the current text to the caller so it can put the next item's name into the
// same dialog: renaming several devices or channels in one go.

#include <QtCore/QString>
#include <QtWidgets/QDialog>

class Ui_InputTextDialog;

class InputTextDialog : public QDialog
{
    Q_OBJECT

public:
    explicit InputTextDialog(QWidget *parent = nullptr);
    ~InputTextDialog() override;

    QString getText() const;                 ///< the text of the last OK / Return
    void setText(const QString &text);       ///< puts the text into the line edit
    void selectAllText();                    ///< selects it all and focuses the line edit
    void setLabelText(const QString &text);
    QString labelText() const;

signals:
    void nextPressed(QString text);

private slots:
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_lineEdit_returnPressed();
    void on_nextItemButton_clicked();

private:
    Ui_InputTextDialog *ui;
    QString acceptedText; ///< accepted text, empty until OK or Return
};
