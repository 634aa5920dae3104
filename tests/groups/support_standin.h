#pragma once
// A stand-in for a group member (a channel tile): it follows the group's
// relative gain steps, clamps to -60..+6 dB and reports entering and
// leaving a limit once each, as every member of a group does.

#include "groups/gainlimitedges.h"
#include "groups/groupcontroller.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QtMath>

class StandInMember : public QObject
{
    Q_OBJECT

public:
    explicit StandInMember(float startGain, QObject *parent = nullptr)
        : QObject(parent)
        , gain(startGain)
    {
    }

    ~StandInMember() override
    {
        if (limits.atMin)
            emit gainReachedMin(false);
        if (limits.atMax)
            emit gainReachedMax(false);
    }

    // Wires the member to its group the way the main window does.
    void joinGroup(groupController *group)
    {
        connect(group, &groupController::gainChanged, this, &StandInMember::setGain);
        connect(this, &StandInMember::gainReachedMax, group, &groupController::setGainStopMax);
        connect(this, &StandInMember::gainReachedMin, group, &groupController::setGainStopMin);
        apply(gain);
    }

    // The member's own buttons.
    void press(float step) { apply(gain + step); }

    float gain;

signals:
    void gainReachedMin(bool);
    void gainReachedMax(bool);

public slots:
    void setGain(float, float delta) { apply(gain - delta); }

private:
    void apply(float g)
    {
        gain = qBound(-60.0f, g, 6.0f);
        limits.update(gain <= -60.0f, gain >= 6.0f,
                      [this](bool on) { emit gainReachedMin(on); },
                      [this](bool on) { emit gainReachedMax(on); });
    }

    GainLimitEdges limits;
};

// Links a sub-group's controller under its parent as the main window does
// for gain.
inline void linkSubGroup(groupController *parent, groupController *sub)
{
    sub->setParentGroup(parent);
    QObject::connect(parent, &groupController::gainChanged, sub, &groupController::setGain);
    QObject::connect(sub, &groupController::gainReachedMax, parent, &groupController::setGainStopMax);
    QObject::connect(sub, &groupController::gainReachedMin, parent, &groupController::setGainStopMin);
}

inline void unlinkSubGroup(groupController *parent, groupController *sub)
{
    QObject::disconnect(parent, nullptr, sub, nullptr);
    QObject::disconnect(sub, nullptr, parent, nullptr);
    sub->setParentGroup(nullptr);
}
