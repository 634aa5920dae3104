#pragma once
// The client's intervals, shortened for the tests and the downloads' search:
// one list, so that an interval the client gains is shortened for both.

#include "link/client.h"

struct ClientIntervals
{
    // Short enough that tests run in well under a second per case.
    int pingMs = 100;
    int watchdogMs = 600;
    int reconnectMs = 150;
    int connectRetryMs = 50;
    int verifyMs = 10;
    int settingsMs = 300;
    int syncDoneMs = 10;
    int standbyLeaveMs = 20;
    // The first version report (main controller, before the front) always
    // arms the retry; a long one keeps its repeated request out of the frames
    // tests compare.
    int firmwareRetryMs = 60000;
    int firmwareStepMs = 10;

    void apply() const
    {
        client::pingIntervalMs = pingMs;
        client::watchdogIntervalMs = watchdogMs;
        client::reconnectIntervalMs = reconnectMs;
        client::connectRetryDelayMs = connectRetryMs;
        client::verifyDelayMs = verifyMs;
        client::settingsDelayMs = settingsMs;
        client::syncDoneDelayMs = syncDoneMs;
        client::standbyLeaveDelayMs = standbyLeaveMs;
        client::firmwareRetryDelayMs = firmwareRetryMs;
        client::firmwareStepDelayMs = firmwareStepMs;
    }
};
