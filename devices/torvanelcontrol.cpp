/*
 * Shows one client's address and standby state and passes the user's two commands on. The
 * constructor builds the widgets, binds the button slots by object name and draws the first state
 * through setPowerButton(). A power click asks the device for the opposite state and locks the
 * button until setPowerButton() is called again. The edit button only emits a signal carrying the
 * device.
 */
#include "devices/torvanelcontrol.h"

#include "link/client.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

torvanelControl::torvanelControl(client *dev, QWidget *parent)
    : QDialog(parent)
    , device(dev)
{
    setObjectName(QStringLiteral("torvanelControl"));
    setFixedSize(340, 85);
    setStyleSheet(QString());
    setWindowTitle(QStringLiteral("Dialog"));

    powerButton = new QPushButton(QStringLiteral("power"), this);
    powerButton->setObjectName(QStringLiteral("powerButton"));
    powerButton->setGeometry(230, 50, 100, 23);
    powerButton->setFixedSize(100, 23);
    powerButton->setAutoDefault(false);
    powerButton->setToolTip(QStringLiteral("Switch power state"));

    ipAddLabel = new QLabel(QStringLiteral("IP address:"), this);
    ipAddLabel->setObjectName(QStringLiteral("ipAddLabel"));
    ipAddLabel->setGeometry(10, 10, 211, 21);

    ipEditButton = new QPushButton(QStringLiteral("edit "), this);
    ipEditButton->setObjectName(QStringLiteral("ipEditButton"));
    ipEditButton->setGeometry(230, 10, 100, 23);
    ipEditButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ipEditButton->setMinimumSize(100, 23);
    ipEditButton->setAutoDefault(false);

    powerLabel = new QLabel(QStringLiteral("power"), this);
    powerLabel->setObjectName(QStringLiteral("powerLabel"));
    powerLabel->setGeometry(10, 50, 57, 21);

    powerStatus = new QLabel(this);
    powerStatus->setObjectName(QStringLiteral("powerStatus"));
    powerStatus->setGeometry(60, 51, 21, 20);

    // Binds on_powerButton_clicked() and on_ipEditButton_clicked() by matching their names to the
    // children's object names, so the buttons must exist and be named before this call.
    QMetaObject::connectSlotsByName(this);

    powerButton->setCheckable(false);
    // With a null device this passes false, so the window shows the powered state.
    setPowerButton(device && device->isInStandby());
}

void torvanelControl::setPowerButton(bool standby)
{
    if (standby) {
        powerButton->setText(QStringLiteral("power on"));
        powerStatus->setPixmap(QPixmap(QStringLiteral(":/images/green-led-off_medium")));
    } else {
        powerButton->setText(QStringLiteral("power off"));
        powerStatus->setPixmap(QPixmap(QStringLiteral(":/images/green-led-on_medium")));
    }
    powerButton->setEnabled(true);
}

void torvanelControl::setIpAddress(QString add)
{
    ipAddLabel->setText(QStringLiteral("IP address: ") + add);
}

void torvanelControl::on_powerButton_clicked()
{
    // The QPointer turns null when the client is destroyed, so a window that outlives its device
    // ignores the click.
    if (!device || !device->isOnline())
        return;
    const bool standby = device->isInStandby();
    powerButton->setText(standby ? QStringLiteral("powering on..") : QStringLiteral("powering off.."));
    device->switchStandbyState(!standby);
    // Blocks a second request while this one is pending.
    powerButton->setEnabled(false);
}

void torvanelControl::on_ipEditButton_clicked()
{
    emit ipAddButtonPressed(device);
}
