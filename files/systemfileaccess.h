#pragma once
// Copies between a client's program values and a device record of the
// system file. Filling a client stores the values as they stand: no command
// goes out, no signal is emitted and the settings-changed timer stays off;
// the client pushes them to its amplifier after it has connected.

#include "files/systemfile.h"

class client;

class systemFileAccess
{
public:
    // The program values of a client, as the system file stores them.
    static systemfile::DeviceRecord take(client *c);
    // Stores a record's values in a client made for it; fields the format
    // version does not carry keep the client's values. Every channel's solo
    // flag goes off and its option-choice map is emptied (the choices follow
    // from the option texts when the values are pushed).
    static void fill(client *c, const systemfile::DeviceRecord &record, int version);
};
