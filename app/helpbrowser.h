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

    // The folder of the pages shipped with the program, read by browsers made
    // afterwards: "help" beside the program unless set (tests use their own).
    static QString programHelpFolder();
    static void setProgramHelpFolder(const QString &folder); ///< empty: beside the program

private slots:
    void updateWindowTitle();

private:
    Ui_helpBrowser *ui;
};
