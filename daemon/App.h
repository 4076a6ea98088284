#ifndef PDULINKD_APP_H
#define PDULINKD_APP_H

#include <string>

#include "config/Config.h"

namespace pdulinkd {

// The composition root: builds the model, the library's service and the HTTP servers from
// one checked config, runs until SIGTERM or SIGINT (SIGHUP re-reads tokens and outlet names),
// then takes it all down in the order that lets every piece finish: streams and HTTP first,
// pending jobs recorded as cancelled, the device queues drained, the library service last.
class CApp {
public:
    explicit CApp(SConfig config) : m_config(std::move(config)) {}

    // The exit status: 0 after a clean stop, 1 when the service could not start.
    int run();

    // Errors beyond the file's own: a [cluster] section in a build without a cluster.
    static void checkBuild(const SConfig& config, std::vector<SConfigError>& errors);
    // Blocks SIGHUP, SIGTERM and SIGINT for every thread started after it; run() takes them
    // with sigwait.
    static void blockSignals();

private:
    SConfig m_config;
};

// One line on standard error (the journal, under systemd). Never given a secret.
void logLine(const std::string& text);

}  // namespace pdulinkd

#endif
