#ifndef PDULINKD_CLUSTER_DRAINER_H
#define PDULINKD_CLUSTER_DRAINER_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pdulinkd {

// POST /api/v1/node/drain: closes this node's device connections a few at a time, so that the
// devices log in again through the balancer on other nodes without all arriving at once. The
// node stays up and keeps answering HTTP. The thread is this object's own; the functions it is
// given (list the devices held here, close one) outlive it.
class CDrainer {
public:
    using ListFn = std::function<std::vector<std::string>()>;
    using CloseFn = std::function<void(const std::string&)>;

    CDrainer(ListFn list, CloseFn close, int nPerStep = 20, int nStepMs = 200);
    ~CDrainer();
    CDrainer(const CDrainer&) = delete;
    CDrainer& operator=(const CDrainer&) = delete;

    // Starts draining; a drain under way goes on. Returns how many devices are held here now.
    int Start();
    bool Draining() const;
    int Closed() const;

private:
    void run();

    ListFn m_list;
    CloseFn m_close;
    int m_nPerStep;
    int m_nStepMs;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bDraining = false;
    bool m_bStop = false;
    int m_nClosed = 0;
    std::thread m_thread;
};

}  // namespace pdulinkd

#endif
