#pragma once
// Asks the operator for one line of text (a group name).

#include <QtCore/QString>
#include <QtWidgets/QDialog>

class Ui_simpleTextInput;

class simpleTextInput : public QDialog
{
    Q_OBJECT

public:
    explicit simpleTextInput(QWidget *parent = nullptr);
    ~simpleTextInput() override;

    QString getText() const;                 ///< the text of the last OK / Return
    void setText(const QString &text);       ///< puts the text into the line edit
    void selectAllText();                    ///< selects it all and focuses the line edit
    void setLabelText(const QString &text);
    QString labelText() const;

private slots:
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_lineEdit_returnPressed();

private:
    Ui_simpleTextInput *ui;
    QString acceptedText; ///< accepted text, empty until OK or Return
};
