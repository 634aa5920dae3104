#pragma once
// The help window: HTML pages looked up in the "help" folder beside the
// program first, then in the data directory's "help" folder. Made once,
// hidden, by the main window and shown again on demand, keeping its history.

#include <QtWidgets/QDialog>

class Ui_helpBrowser;

class helpBrowser : public QDialog
{
    Q_OBJECT

public:
    explicit helpBrowser(QWidget *parent = nullptr);
    ~helpBrowser() override;

private slots:
    void updateWindowTitle();

private:
    Ui_helpBrowser *ui;
};
