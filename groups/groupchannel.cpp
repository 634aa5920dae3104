#include "groups/groupchannel.h"

groupChannel::groupChannel(QWidget *parent)
    : QWidget(parent)
{
}

void groupChannel::setGain(float, float) {}
void groupChannel::setPolarityReversed(bool) {}
void groupChannel::adjustDelayExt(bool) {}
void groupChannel::setMute(bool) {}
void groupChannel::changeUiLayout(int) {}
void groupChannel::setShowMode(bool) {}
void groupChannel::setGroupName(QString) {}
void groupChannel::setMatchIndex(int) {}
void groupChannel::setChannelName(QString) {}
void groupChannel::updateInputLabel() {}
void groupChannel::updateTitle() {}
