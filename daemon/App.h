#ifndef PDULINKD_APP_H
#define PDULINKD_APP_H

#include <memory>
#include <string>

#include "config/Config.h"

namespace pdulinkd {

class COutletNames;
class CStateStore;
class CTokenTable;
struct SConnectionLimit;

// The composition root: builds the model, the library's service and the HTTP servers from
// one checked config, runs until SIGTERM or SIGINT (SIGHUP re-reads tokens and outlet names),
// then takes it all down in the order that lets every piece finish: streams and HTTP first,
// pending jobs recorded as cancelled, the device queues drained, the library service, and
// the state database last.
class CApp {
public:
    // readyFile, when not empty, is where the bound addresses are written once serving.
    CApp(SConfig config, std::string readyFile)
        : m_config(std::move(config)), m_readyFile(std::move(readyFile))
    {
    }

    // The exit status: 0 after a clean stop, 1 when the service could not start.
    int run();

    // Errors beyond the file's own: a [cluster] section in a build without a cluster.
    static void checkBuild(const SConfig& config, std::vector<SConfigError>& errors);
    // Blocks SIGHUP, SIGTERM and SIGINT for every thread started after it; run() takes them
    // with sigwait.
    static void blockSignals();

private:
    // The state database of [state] (a private in-memory one, holding the idempotency keys
    // only, when the default's directory does not exist); null in a cluster, whose stream and
    // buckets hold the state. Throws CStoreError when the database cannot be used.
    std::unique_ptr<CStateStore> openState() const;
    // run() once the state is open; durable is null when it is not kept on disk.
    int serve(CStateStore* state, CStateStore* durable, const SConnectionLimit& connections);
    // Tells what was bound, on standard output and in the ready file; false when the file
    // cannot be written.
    bool reportReady(const std::vector<int>& httpPorts) const;

    void logStart() const;
    // Serves SIGHUP (tokens and outlet names re-read) until SIGTERM or SIGINT; returns which.
    int waitForStop(CTokenTable& tokens, COutletNames& outlets) const;

    SConfig m_config;
    std::string m_readyFile;
};

// A failure the daemon cannot go on from, as an event line on standard error (the journal,
// under systemd). Never given a secret.
void logLine(const std::string& text);

}  // namespace pdulinkd

#endif
