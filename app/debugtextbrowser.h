#pragma once
// A plain window collecting time-stamped log lines.

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

class Ui_debugTextBrowser;

class debugTextBrowser : public QDialog
{
    Q_OBJECT

public:
    explicit debugTextBrowser(QWidget *parent = nullptr);
    ~debugTextBrowser() override;

    // "dd/MM/yyyy hh:mm:ss " followed by the text: the paragraph addLogLine adds.
    static QString logLine(const QDateTime &at, const QString &t);

public slots:
    void addLogLine(QString t);

private:
    Ui_debugTextBrowser *ui;
};
