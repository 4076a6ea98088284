#ifndef PDULINK_SERVER_LINKSETTINGS_H
#define PDULINK_SERVER_LINKSETTINGS_H

#include <chrono>

// Every limit and timeout of the device link in one place. Process-wide; a start reads them
// (and the environment) for its run, connections and requests read them as they go. The
// defaults are the deployment's values; tests shorten them.
struct CLinkSettings {
    using ms = std::chrono::milliseconds;

    // Capacity of one receive: a read is at most this many bytes.
    int nReadSize = 10240;
    // Longest silence a logged-in device connection tolerates.
    ms silence{15000};
    // Longest a send to a device may block: a device that stops reading cannot hold a host
    // thread.
    ms sendWait{3000};
    // Backlog of the listening socket (the kernel caps it at net.core.somaxconn). Deep enough
    // that a flood of connections that the admission refuses at once cannot fill it and leave a
    // device's connection attempt waiting a second for its SYN to be sent again.
    int nListenBacklog = 4096;
    // Devices served at the same time unless PDULINK_MAX_CONNECTIONS says otherwise; that is
    // bounded by the descriptors the process may open (CDeviceServer::MaxConnectionsAllowed).
    int nMaxConnections = 6;
    // A connection that has not logged in by then is closed; heartbeats do not extend it.
    ms loginDeadline{10000};
    // Connections not logged in yet, in all and per source address (PDULINK_MAX_PRELOGIN,
    // PDULINK_MAX_PRELOGIN_PER_SOURCE). They have places of their own, beyond the devices'
    // slots, so they can never take a logged-in device's place; a login that finds every slot
    // taken waits in its place, unread, until a slot frees or its deadline comes. 0 derives
    // them from the devices served at a time, N: N + nPreLoginBeyondDevices in all and
    // max(nMinPreLoginPerSource, N) per source, so a fleet behind one address can still dial in
    // at once and one source never fills the total.
    int nMaxPreLogin = 0;
    int nMaxPreLoginPerSource = 0;
    int nPreLoginBeyondDevices = 256;
    int nMinPreLoginPerSource = 64;
    // A refused login's connection is closed after this delay, doubled for each further
    // refusal from the same source up to refusalDelayMax, and back to the start once the
    // source has been quiet for refusalForget.
    ms refusalDelay{250};
    ms refusalDelayMax{30000};
    ms refusalForget{60000};
    // A device has this long to answer a request.
    ms replyWait{3000};
    // Requests of one kind to one device take turns; one that cannot get its turn in this time
    // (several requests ahead of it, each waiting for its own answer) gives up as unanswered.
    ms turnWait{10000};
    // A reply that comes this long after its request gave up is no longer taken for that
    // request's late answer.
    ms lateReplyWindow{10000};
    // "login_refused" events: at most refusalEventBurst at once, refilled at
    // refusalEventsPerSecond.
    double refusalEventsPerSecond = 10.0;
    int refusalEventBurst = 10;

    // The threads that serve every connection, made by the first start for the life of the
    // process (PDULINK_EVENT_LOOPS, PDULINK_WORKERS). 0 derives them from the cores: a loop per
    // four cores (one to eight) and two workers per core (8 to 64). A host callback that blocks
    // holds one worker; while callbacks block in as many as there are workers, every other
    // device's frames wait (their connections stay, their silence is not counted meanwhile).
    int nEventLoops = 0;
    int nWorkers = 0;

    static CLinkSettings Get();
    static void Set(const CLinkSettings& settings);
};

#endif
