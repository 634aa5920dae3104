#include "channel/torvanelchannelstrip.h"

torvanelChannelStrip::torvanelChannelStrip(QWidget *parent, client *device, eqClipboard *clipboard)
    : QDialog(parent)
    , device(device)
    , clipboard(clipboard)
{
}

void torvanelChannelStrip::setChannel(int ch)
{
    channel = ch;
}

void torvanelChannelStrip::syncMuteState(bool, int) {}
void torvanelChannelStrip::syncPolarityState(bool, int) {}
void torvanelChannelStrip::syncGain(float, int) {}
void torvanelChannelStrip::syncBypassEqState(bool, int) {}
void torvanelChannelStrip::syncDelay(double, int) {}
void torvanelChannelStrip::syncDelayPower(bool, int) {}
void torvanelChannelStrip::ipAddChanged(QString) {}

void torvanelChannelStrip::setShowMode(bool on)
{
    showMode = on;
}
