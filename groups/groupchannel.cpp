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
void groupChannel::setGroupName(QString name) { groupName = name; }
void groupChannel::setMatchIndex(int key) { matchIndex = key; }
void groupChannel::setChannelName(QString name) { channelName = name; }
void groupChannel::updateInputLabel() {}
void groupChannel::updateTitle() {}
