#ifndef PDULINKD_CLUSTER_REMOTECALLS_H
#define PDULINKD_CLUSTER_REMOTECALLS_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CommandCodec.h"
#include "CommandRequester.h"
#include "DeviceCommands.h"

namespace pdulinkd {

// Commands for devices that other nodes hold. IDeviceCommands calls return at once, and a NATS
// request blocks until its answer, so requests run on this object's own worker threads; a full
// queue refuses at once (busy), as a full device queue does. A call still queued at its
// command's deadline ends as a timeout that was not sent; one sent carries what is left of its
// deadline, and waits for its answer until the deadline's endedBy(). Owned by the cluster
// commands; stop() (or the destructor) answers what is still queued and joins the workers.
class CRemoteCalls {
public:
    CRemoteCalls(CCommandRequester& requester, std::size_t workers, std::size_t depth);
    ~CRemoteCalls();
    CRemoteCalls(const CRemoteCalls&) = delete;
    CRemoteCalls& operator=(const CRemoteCalls&) = delete;

    void call(const std::string& device, const SRemoteCommand& command, SDeadline deadline,
              IDeviceCommands::Done done);
    void stop();

    // The answer read, or for one that cannot be read an error that may have been sent: it
    // came from the device's subject, so the command may have run there.
    SCommandResult resultOf(const std::string& device,
                            const CCommandRequester::Answer& answer) const;

private:
    struct SCall {
        std::string device;
        SRemoteCommand command;
        SDeadline deadline;
        IDeviceCommands::Done done;
    };

    void work();
    SCommandResult send(SCall& call) const;

    CCommandRequester& m_requester;
    std::size_t m_nDepth;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<SCall> m_queue;
    bool m_bStopping = false;
    std::vector<std::thread> m_workers;
};

}  // namespace pdulinkd

#endif
