#pragma once
// The user a running instance belongs to, by the id the machine knows it
// by: the single-instance lock and server are named for it.

#include <QtCore/QByteArray>
#include <QtCore/QString>

class InstanceUser
{
public:
    // The user whose instance this is: the effective user, by the id the
    // machine knows it by. The demo runs the program as root of a user
    // namespace of its own, where every user is 0; the namespace's id map
    // (/proc/self/uid_map: inside, outside, count per line) says who that is
    // outside. False, with *why, when that cannot be told: the id is not
    // mapped, the map does not read, or the id is the overflow id, which
    // the namespace also shows for every user it does not map, so another
    // user's files and sockets would pass for ours. mapRead false: no map
    // could be read (no /proc); then the id stands as it is.
    static bool userFromIdMap(const QByteArray &idMap, bool mapRead, uint ownId, uint overflowId, uint *userId,
                              QString *why = nullptr);
    // The id the machine knows a user of this process's user namespace by
    // (the id in the namespace); -1 when it cannot be told, and *why says why.
    static qint64 machineId(uint id, QString *why = nullptr);
    // This process's user (read once); -1 when it cannot be told, and
    // *why says why.
    static qint64 userId(QString *why = nullptr);
    // The id this user namespace shows for every user it does not map.
    static uint overflowId();
    // A user of this process's user namespace as the machine knows it, for
    // a message: "user bob (1001)", or "user 1001" when it has no name;
    // empty when it cannot be told (a user the namespace does not map).
    static QString describe(uint id);
};
