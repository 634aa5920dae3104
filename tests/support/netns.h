#pragma once
// Tests that open sockets run only inside the private network namespace made
// by scripts/netns.sh; elsewhere they skip, so nothing reaches a real network.

#include <QtCore/QByteArray>
#include <QtTest/QtTest>

inline bool insidePrivateNetns()
{
    return qgetenv("VARNOLITH_IN_NETNS") == "1";
}

#define REQUIRE_PRIVATE_NETNS()                                                          \
    do {                                                                                 \
        if (!insidePrivateNetns())                                                       \
            QSKIP("needs the private network namespace (run through scripts/netns.sh)"); \
    } while (0)
