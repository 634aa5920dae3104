// Output modes: what each of the ten modes means for the channels and the two
// bridgeable pairs, and the commands that move the amplifier from its
// reported mode to the project's. The protocol has no output-mode command;
// the amplifier learns the mode from bridge commands and empty presets.

#include "link/client.h"

namespace {

constexpr int kModeCount = 10;

// Role of channels 0 to 3 in each mode: how many consecutive channels the
// channel stands for (0 = led by the channel before it).
constexpr int kRoles[kModeCount][4] = {
    {1, 1, 1, 1}, // single channels
    {2, 0, 2, 0}, // 2 way + 2 way
    {2, 0, 1, 1}, // 2 way + single channels
    {1, 1, 2, 0}, // single channels + 2 way
    {2, 0, 1, 0}, // 2 way + bridge
    {1, 0, 2, 0}, // bridge + 2 way
    {1, 0, 1, 0}, // bridge + bridge
    {1, 1, 1, 0}, // single channels + bridge
    {1, 0, 1, 1}, // bridge + single channels
    {4, 0, 0, 0}, // 4 way
};

// Role of channels 4 to 15: the channel under the last column.
constexpr int kUpperRole[kModeCount] = {1, 0, 1, 0, 0, 0, 0, 0, 1, 0};

// Bridge flags of the pairs 0-1 and 2-3.
constexpr bool kBridged[kModeCount][2] = {
    {false, false}, {false, false}, {false, false}, {false, false}, {false, true},
    {true, false},  {true, true},   {false, true},  {true, false},  {false, false},
};

bool validMode(int mode)
{
    return mode >= 0 && mode < kModeCount;
}

int roleIn(int mode, int ch)
{
    if (!validMode(mode))
        return 1;
    return ch < 4 ? kRoles[mode][ch] : kUpperRole[mode];
}

} // namespace

void client::setOutputModus(int mode)
{
    localOutputMode = mode;
    // An unknown mode is kept as given; the bridge flags stay as they were.
    if (!validMode(mode))
        return;
    bridgeMode[0] = kBridged[mode][0];
    bridgeMode[2] = kBridged[mode][1];
}

int client::getOutputModus()
{
    return localOutputMode;
}

int client::getOuputModeAtCh(int ch)
{
    // A channel outside the cache stands for nothing, so callers that loop
    // over the role (channel names) touch no slot that is not there.
    if (!validChannel(ch))
        return 0;
    return roleIn(localOutputMode, ch);
}

void client::setOutputModeAtChString(int ch, QString label)
{
    if (validChannel(ch))
        outputModeLabel[ch] = label;
}

QString client::getOutputModeAtChString(int ch)
{
    return validChannel(ch) ? outputModeLabel[ch] : QString();
}

bool client::getBridgeMode(int ch)
{
    return validChannel(ch) && bridgeMode[ch];
}

void client::setBridgeMode(int ch, bool bridged)
{
    if (!validChannel(ch))
        return;
    bridgeMode[ch] = bridged;
    writeData((wire::FrameBuilder(29) << qint32(ch) << bridged).frame());
}

void client::switchOutputMode()
{
    const int oldMode = remoteOutputMode;
    const int newMode = localOutputMode;
    if (oldMode == newMode)
        return;

    if (validMode(oldMode) && validMode(newMode)) {
        for (int pair = 0; pair < 2; ++pair) {
            const int lead = pair * 2;
            // A 2-way or 4-way preset on the lead no longer fits once its role
            // changes; a channel that was alone keeps its preset.
            const int oldRole = roleIn(oldMode, lead);
            if ((oldRole == 2 || oldRole == 4) && roleIn(newMode, lead) != oldRole)
                setEmptyPreset(lead);
            if (kBridged[oldMode][pair] != kBridged[newMode][pair])
                setBridgeMode(lead, kBridged[newMode][pair]);
        }
    }
    synced = false;
}
