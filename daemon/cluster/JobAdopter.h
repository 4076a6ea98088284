#ifndef PDULINKD_CLUSTER_JOBADOPTER_H
#define PDULINKD_CLUSTER_JOBADOPTER_H

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Job.h"

namespace pdulinkd {

class CDeviceCache;
class CEventHub;
class CJobBucket;
class CJobRunner;
class CNodeLiveness;
class IJobStore;

// Finds the jobs of nodes that died and hands them to this node's job runner. A job whose
// node is lost is taken up by the node its device logs in to next, and the runner finishes it
// there as it runs its own (CJobRunner::resume): the step that was under way runs again, then
// the rest at their times, so a cycle's outlet is never left off because its node died between
// off and on, and a cancel reaches it as it reaches any job of the runner. A job whose device
// is not back within the adoption window (kAdoptWindowS unless told) of its node's loss is
// failed, with a "job" event, by the one node that leads the cluster's chores.
//
// Called from the cluster node's event thread (adopt, nodeLost) and its own chores thread,
// which this object owns and joins in stop(). Writes go through the cluster job store.
class CJobAdopter {
public:
    static constexpr double kAdoptWindowS = 30;

    CJobAdopter(CJobBucket& bucket, IJobStore& store, const CDeviceCache& cache,
                const CNodeLiveness& liveness, CEventHub& hub,
                double adoptWindowS = kAdoptWindowS);
    ~CJobAdopter();
    CJobAdopter(const CJobAdopter&) = delete;
    CJobAdopter& operator=(const CJobAdopter&) = delete;

    // The runner that finishes what is taken up; what was found before waits for it. Given
    // once; it outlives every call into this object but stop().
    void runWith(CJobRunner& runner);
    // The device logged in here: take up its jobs whose node is lost.
    void adopt(const std::string& device);
    // The node is lost: take up its jobs whose device is already online here.
    void nodeLost(const std::string& node);
    void stop();

private:
    void takeUp(const SJob& job);
    void choresLoop();
    void failOrphans();

    CJobBucket& m_bucket;
    IJobStore& m_store;
    const CDeviceCache& m_cache;
    const CNodeLiveness& m_liveness;
    CEventHub& m_hub;
    double m_adoptWindowS;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    CJobRunner* m_runner = nullptr;
    std::vector<SJob> m_waiting;               // taken up before the runner was given
    std::map<std::string, double> m_lostAt;    // node -> monotonic time it was lost
    bool m_bStopping = false;
    std::thread m_chores;
};

}  // namespace pdulinkd

#endif
