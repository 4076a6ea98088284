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
// PDULINK_MAX_CONNECTIONS is bounded by the descriptors the process may open, less this reserve
// for the host's own files and the library's (listener, loops, log), and never above the
// ceiling.
constexpr int nDescriptorReserve = 64;
constexpr int nMaxConnectionsCeiling = 1 << 20;
// Connections not logged in yet, unless set otherwise: this many beyond the devices served in
// all, and per source as many as devices are served, at least nMinPreLoginPerSource.
constexpr int nPreLoginBeyondDevices = 256;
constexpr int nMinPreLoginPerSource = 64;
// Most event loops and workers a setting may ask for.
constexpr int nMaxServingThreads = 1024;

#endif
