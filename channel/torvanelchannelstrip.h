#pragma once
// The channel strip window of one output channel.
// Placeholder until the channel strip work lands: a dialog bound to one
// client and channel, with the slots the main window wires to it.

#include <QtWidgets/QDialog>

class client;
class eqClipboard;

class torvanelChannelStrip : public QDialog
{
    Q_OBJECT

public:
    explicit torvanelChannelStrip(QWidget *parent = nullptr, client *device = nullptr,
                                  eqClipboard *clipboard = nullptr);

    bool isShowMode() const { return showMode; }
    client *getClient() const { return device; }
    int getChannel() const { return channel; }
    void setChannel(int ch);

public slots:
    void syncMuteState(bool, int);
    void syncPolarityState(bool, int);
    void syncGain(float, int);
    void syncBypassEqState(bool, int);
    void syncDelay(double, int);
    void syncDelayPower(bool, int);
    void ipAddChanged(QString);
    void setShowMode(bool on);

private:
    client *device = nullptr;        ///< not owned
    eqClipboard *clipboard = nullptr; ///< not owned
    int channel = -1;                ///< output channel from 0; -1 until bound
    bool showMode = false;
};
