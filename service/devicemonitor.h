#pragma once
// The monitor window of one amplifier: live values, lamps, operation log.
// Placeholder until the service work lands.

#include <QtWidgets/QWidget>

class deviceMonitor : public QWidget
{
    Q_OBJECT

public:
    explicit deviceMonitor(QWidget *parent = nullptr);

public slots:
    void updateDeviceInfo();
};
