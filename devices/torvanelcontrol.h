#pragma once
// The power and address window of one project amplifier, opened by a double
// click in the project device table: its address with a button that starts
// the address change, and a power button that switches standby. Not modal;
// several may be open, also for one amplifier.

#include "link/client.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

class QLabel;
class QPushButton;

class torvanelControl : public QDialog
{
    Q_OBJECT

public:
    torvanelControl(client *device, QWidget *parent = nullptr);

    client *getDevice() const { return device; }

signals:
    void ipAddButtonPressed(client *);

public slots:
    // Shows the reported standby state (true: standby) and enables the button.
    void setPowerButton(bool standby);
    void setIpAddress(QString add);
    void on_powerButton_clicked();
    void on_ipEditButton_clicked();

private:
    QPushButton *powerButton;
    QLabel *ipAddLabel;
    QPushButton *ipEditButton;
    QLabel *powerLabel;
    QLabel *powerStatus;
    QPointer<client> device; ///< not owned
};
