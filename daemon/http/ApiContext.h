#ifndef PDULINKD_API_CONTEXT_H
#define PDULINKD_API_CONTEXT_H

#include <atomic>
#include <string>

#include "../model/ConnectionLimit.h"

namespace pdulinkd {

class CAudit;
class CDeviceCache;
class CEventHub;
class CJobRunner;
class CMetricsRender;
class COutletNames;
class CPowerControl;
class CTokenTable;
class IDeviceCommands;
class IDeviceDirectory;

// The model pieces the HTTP handlers call, and the few settings they need. Built by the
// composition root, which keeps every piece alive until the HTTP servers have stopped.
struct SApiContext {
    CDeviceCache& cache;
    IDeviceDirectory& directory;
    IDeviceCommands& commands;
    CJobRunner& jobs;
    CPowerControl& power;
    CAudit& audit;
    CTokenTable& tokens;
    COutletNames& outlets;
    CEventHub& hub;
    CMetricsRender& metrics;
    bool metricsPublic = false;
    double defaultMaxAgeS = 15;
    std::string webRoot;
    std::string chartJs;
    std::atomic<bool>& ready;  // the device port listens
    SConnectionLimit connections{};
};

}  // namespace pdulinkd

#endif
