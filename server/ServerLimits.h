#ifndef PDULINK_SERVER_SERVERLIMITS_H
#define PDULINK_SERVER_SERVERLIMITS_H

// Capacity of one receive: a read is at most this many bytes.
constexpr int g_nMaxRecvSize = 10240;
// Longest silence a device connection tolerates, in seconds.
constexpr int nRecvTimeoutSec = 15;
// Longest a send to a device may block, in seconds: a device that stops reading cannot hold a
// host thread.
constexpr int nSendTimeoutSec = 3;
// Backlog of the listening socket (the kernel caps it at net.core.somaxconn). Deep enough that a
// flood of connections that the admission refuses at once cannot fill it and leave a device's
// connection attempt waiting a second for its SYN to be sent again.
constexpr int nListenBacklog = 4096;
// Connections served at the same time unless PDULINK_MAX_CONNECTIONS says otherwise.
constexpr int nDefaultMaxConnections = 6;
constexpr int nMaxMaxConnections = 10000;
// Connections not logged in yet, unless set otherwise: this many beyond the devices served in
// all, and per source as many as devices are served, at least nMinPreLoginPerSource.
constexpr int nPreLoginBeyondDevices = 256;
constexpr int nMinPreLoginPerSource = 64;
// Stack of a connection's worker thread: the loop needs little, and sites run thousands.
constexpr int nWorkerStackSize = 256 * 1024;

#endif
