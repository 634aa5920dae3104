#include "service/devicemonitor.h"

deviceMonitor::deviceMonitor(QWidget *parent)
    : QWidget(parent)
{
}

void deviceMonitor::updateDeviceInfo() {}
