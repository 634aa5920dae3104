#pragma once
// Column layouts of the project device table, the channel tables (Channels
// tab and the grouping channel list) and the overview tree, in one place for
// every file that reads or writes their cells.

namespace devicecolumns {
enum DeviceColumn {
    ColModel = 0,
    ColPowerState = 1,
    ColIpAddress = 2,
    ColConnection = 3,
    ColDeviceName = 4,
    ColOutputMode = 5,
    ColSyncMode = 6,
    ColPreAmp = 7,
    ColStartup = 8,
    DeviceColumns = 9, ///< cells of one device row
};
} // namespace devicecolumns

namespace channelcolumns {
enum ChannelColumn {
    ColDeviceId = 0,
    ColDeviceName = 1,
    ColOutputChannel = 2,
    ColChannelName = 3,
    ColGroup = 4,
    ColPreset = 5,
    ColPresetOptions = 6,
    ColInputSource = 7,
    ColInputChannel = 8,
    ChannelColumns = 9,
};
} // namespace channelcolumns

namespace overviewcolumns {
enum OverviewColumn {
    OvDevice = 0,
    OvChannelName = 1,
    OvPreset = 2,
    OvGroup = 3,
    OvInput = 4,
    OvSignal = 5,
    OvPolarity = 6,
    OvGain = 7,
    OvMute = 8,
    OvLimit = 9,
    OvDelay = 10,
    OvEq = 11,
    OvFir = 12,
    OvTemp = 13,
};
} // namespace overviewcolumns
