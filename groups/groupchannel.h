#pragma once
// The tile of one channel in a group, on the group controller desktop.
// Placeholder until the channel groups work lands: the operations the shell
// calls, without a view.

#include <QtWidgets/QWidget>

class groupChannel : public QWidget
{
    Q_OBJECT

public:
    explicit groupChannel(QWidget *parent = nullptr);

    int getChannel() const { return channel; }
    QString getGroupName() const { return groupName; }
    QString getChannelName() const { return channelName; }
    int getMatchIndex() const { return matchIndex; }

signals:
    void gainReachedMin(bool);
    void gainReachedMax(bool);

public slots:
    void setGain(float absolute, float delta);
    void setPolarityReversed(bool reversed);
    void adjustDelayExt(bool up);
    void setMute(bool mute);
    void changeUiLayout(int type);
    void setShowMode(bool on);
    void setGroupName(QString name);
    void setMatchIndex(int key);
    void setChannelName(QString name);
    void updateInputLabel();
    void updateTitle();

private:
    int channel = 0;
    QString groupName;
    QString channelName;
    int matchIndex = 0;
};
