#ifndef PDULINKD_CLUSTER_JOBADOPTER_H
#define PDULINKD_CLUSTER_JOBADOPTER_H

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "Job.h"

namespace pdulinkd {

class CAudit;
class CDeviceCache;
class CEventHub;
class CJobBucket;
class CNodeLiveness;
class IDeviceCommands;
class IJobStore;

// Finishes the jobs of nodes that died. A job whose node is lost is taken up by the node its
// device logs in to next: the step that was under way runs again (switching an outlet to a
// state twice leaves it in that state), then the rest at their times, so a cycle's outlet is
// never left off because its node died between off and on. A job whose device is not back
// within the adoption window (kAdoptWindowS unless told) of its node's loss is failed, with a "job" event, by the one node that
// leads the cluster's chores.
//
// Called from the cluster node's event thread (adopt, nodeLost) and its own timer thread,
// which this object owns and joins in stop(). Writes go through the cluster job store.
class CJobAdopter {
public:
    static constexpr double kAdoptWindowS = 30;

    CJobAdopter(CJobBucket& bucket, IJobStore& store, IDeviceCommands& local,
                const CDeviceCache& cache, const CNodeLiveness& liveness, CEventHub& hub,
                CAudit& audit, double adoptWindowS = kAdoptWindowS);
    ~CJobAdopter();
    CJobAdopter(const CJobAdopter&) = delete;
    CJobAdopter& operator=(const CJobAdopter&) = delete;

    // The device logged in here: take up its jobs whose node is lost.
    void adopt(const std::string& device);
    // The node is lost: take up its jobs whose device is already online here.
    void nodeLost(const std::string& node);
    void stop();

private:
    void takeUp(const SJob& job);
    void timerLoop();
    void runStep(const std::string& id);
    void stepEnded(const std::string& id, bool ok, const std::string& error);
    void failOrphans();
    void save(const SJob& job);

    CJobBucket& m_bucket;
    IJobStore& m_store;
    IDeviceCommands& m_local;
    const CDeviceCache& m_cache;
    const CNodeLiveness& m_liveness;
    CEventHub& m_hub;
    CAudit& m_audit;
    double m_adoptWindowS;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::string, SJob> m_jobs;           // taken up here, by id
    std::multimap<double, std::string> m_due;     // monotonic time -> job id
    std::map<std::string, double> m_lostAt;       // node -> monotonic time it was lost
    bool m_bStopping = false;
    std::thread m_timer;
};

}  // namespace pdulinkd

#endif
