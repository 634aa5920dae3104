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

// The grouping tab's channel list: the first cells of a channel table row.
namespace groupinglistcolumns {
enum GroupingListColumn {
    ListDeviceId = 0,
    ListDeviceName = 1,
    ListOutputChannel = 2,
    ListChannelName = 3,
    ListPreset = 4,
};
} // namespace groupinglistcolumns

// The monitoring tab's device status table.
namespace monitorcolumns {
enum MonitorColumn {
    MonModel = 0,
    MonDeviceId = 1,
    MonDeviceName = 2,
    MonStatus = 3,
    MonMains = 4,
};
} // namespace monitorcolumns

// The service tab's device table (firmware each device reports) and the
// table of the firmware available per model.
namespace servicecolumns {
enum ServiceColumn {
    SvcModel = 0,
    SvcDeviceId = 1,
    SvcDeviceName = 2,
    SvcFrontFw = 3,  ///< then DSP, presets, main controller
    SvcDspFw = 4,
    SvcPresetFw = 5,
    SvcMainFw = 6,
};
enum AvailableColumn {
    AvModel = 0,
    AvFrontFw = 1, ///< then DSP (several versions, newest first), presets, main controller
    AvDspFw = 2,
    AvPresetFw = 3,
    AvMainFw = 4,
};
constexpr int kFirmwareParts = 4;
} // namespace servicecolumns
