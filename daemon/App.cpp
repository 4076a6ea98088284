/*
 * Runs the daemon from one loaded config to its exit status. The run sets up the library's
 * environment and credentials, opens the state store, then builds the model objects on the stack,
 * starts the device service and lastly HTTP. After that the main thread only waits for signals,
 * while other threads do the serving. A failure once the jobs exist sets the status to 1 and falls
 * through to the same shutdown sequence as a normal stop. The store is opened outside that
 * sequence, because the cache, the audit and the job runner use it until they are gone.
 */
#include "App.h"

#include <signal.h>
#include <unistd.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include <sys/stat.h>

#include <Poco/Exception.h>

#include "config/ConfigLoader.h"
#include "http/ApiContext.h"
#include "http/HttpServer.h"
#include "http/IdempotentPowerHandler.h"
#include "http/Router.h"
#include "model/Audit.h"
#include "model/Budgets.h"
#include "model/ClusterHook.h"
#include "model/CommandStats.h"
#include "model/ConnectionLimit.h"
#include "model/DeviceCache.h"
#include "model/EventHub.h"
#include "model/JobRunner.h"
#include "model/LibraryBridge.h"
#include "model/LocalCommands.h"
#include "model/LocalDirectory.h"
#include "model/LogEvent.h"
#include "model/MemoryJobStore.h"
#include "model/MetricsRender.h"
#include "model/OutletNames.h"
#include "model/PowerControl.h"
#include "model/SwitchObserver.h"
#include "model/TelemetryPoller.h"
#include "model/TokenTable.h"
#include "ReadyReport.h"
#include "pdulink.h"
#include "store/StateStore.h"
#include "store/StoreError.h"

namespace pdulinkd {

namespace {

constexpr std::size_t nCommandWorkers = 64;
// The event ring: what a stream resuming with Last-Event-ID can still be given.
constexpr std::size_t nRingEvents = 10000;
constexpr std::size_t nRingBytes = 16 * 1024 * 1024;

// An interval of 10 s gives 3600 / 10 * 1.5 = 540, plus 8, so 548 entries. The 8 keeps some room
// when the interval is very long. The interval is a divisor and must be above zero.
std::size_t historyCapacity(double intervalS)
{
    // Room for an hour of polled reports and half as many again asked for by clients.
    return static_cast<std::size_t>(std::ceil(3600 / intervalS * 1.5)) + 8;
}

bool isDirectory(const std::string& path)
{
    struct stat s{};
    return ::stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

bool configureLibrary(const SConfig& config, const SConnectionLimit& connections)
{
    // A lowered limit is only a warning: the start goes on with the number in serving.
    if (connections.clamped())
        CLogEvent(ELogLevel::warning, "clamped")
            .add("key", "devices.max_connections")
            .add("configured", connections.configured)
            .add("serving", connections.serving)
            .add("open_file_limit", connections.openFileLimit)
            .emit();
    // This has to be in the environment before pdu_startsrv runs. The last argument replaces a
    // value inherited from the parent process, so the config wins.
    setenv("PDULINK_MAX_CONNECTIONS", std::to_string(connections.serving).c_str(), 1);
    if (config.deviceCredentials &&
        pdu_set_device_credentials(config.deviceUser.c_str(), config.devicePassword.c_str()) != 0) {
        logLine("cannot set the device credentials");
        return false;
    }
    for (const SDeviceCredential& c : config.deviceCredentialList) {
        if (pdu_add_device_credentials(c.id.c_str(), c.user.c_str(), c.password.c_str()) != 0) {
            logLine("cannot set the credentials of device " + c.id);
            return false;
        }
    }
    return true;
}

}  // namespace

void logLine(const std::string& text)
{
    CLogEvent(ELogLevel::error, "error").add("message", text).emit();
}

bool CApp::reportReady(const std::vector<int>& httpPorts) const
{
    std::vector<SListenAddress> http = m_config.listen;
    // The configured port may be 0; the bound one takes its place in this copy, and m_config keeps
    // what was configured.
    for (std::size_t i = 0; i < http.size() && i < httpPorts.size(); ++i) http[i].port = httpPorts[i];
    CReadyReport report(http, {"0.0.0.0", pdu_get_port()});
    // std::endl flushes, so a parent reading through a pipe gets the line at once.
    std::cout << report.line() << std::endl;
    // Without a ready file the line on standard output is enough and counts as success.
    if (m_readyFile.empty() || report.writeFile(m_readyFile)) return true;
    logLine("cannot write the ready file " + m_readyFile + ": " + std::strerror(errno));
    return false;
}

// The hook is made only to see whether the build has one, and is dropped again at once.
void CApp::checkBuild(const SConfig& config, std::vector<SConfigError>& errors)
{
    if (config.cluster.present && !makeClusterHook())
        errors.push_back({"cluster", 0,
                          "this pdulinkd was built without cluster support; remove [cluster]"});
}

void CApp::blockSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Threads inherit the mask of the thread that creates them. One that left these signals
    // unblocked could be picked to receive them, and their default action ends the process before
    // sigwait sees anything.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void CApp::logStart() const
{
    std::string http;
    for (const SListenAddress& a : m_config.listen)
        http += (http.empty() ? "" : ",") + a.host + ":" + std::to_string(a.port);
    CLogEvent(ELogLevel::info, "start")
        .add("version", PDULINKD_VERSION)
        .add("config", m_config.path)
        .add("device_port", m_config.devicePort)
        .add("http", http)
        .add("tls", m_config.tls())
        .add("max_connections", m_config.maxConnections)
        .add("telemetry_interval_s", m_config.telemetryIntervalS)
        .add("tokens", static_cast<int>(m_config.tokens.size()))
        .add("cluster", m_config.cluster.present ? m_config.cluster.node : std::string())
        .emit();
}

int CApp::waitForStop(CTokenTable& tokens, COutletNames& outlets) const
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    int signal = 0;
    // SIGHUP keeps the loop going, whether the reload worked or was refused; SIGTERM or SIGINT
    // ends it.
    while (sigwait(&set, &signal) == 0 && signal == SIGHUP) {
        CConfigLoader loader(m_config.webRoot);
        SConfig fresh;
        // The file is loaded into a separate config, so one with errors leaves both tables as they
        // were. Of a good one only the tokens and outlet names are taken; a changed port or
        // interval has no effect until a restart.
        if (!loader.load(m_config.path, fresh)) {
            for (const SConfigError& e : loader.errors())
                CLogEvent(ELogLevel::error, "reload_refused")
                    .add("key", e.key)
                    .add("line", e.line)
                    .add("message", e.message)
                    .add("outcome", "keeping the tokens and outlet names in use")
                    .emit();
            continue;
        }
        tokens.replace(fresh.tokens);
        outlets.replace(fresh.outlets);
        CLogEvent(ELogLevel::info, "reloaded")
            .add("tokens", static_cast<int>(fresh.tokens.size()))
            .add("outlet_names", static_cast<int>(fresh.outlets.size()))
            .emit();
    }
    return signal;
}

std::unique_ptr<CStateStore> CApp::openState() const
{
    if (m_config.cluster.present) {
        CLogEvent(ELogLevel::info, "state").add("kept", "by the cluster's stream and buckets").emit();
        return nullptr;
    }
    const SStateConfig& c = m_config.state;
    // "/var/lib/x/state.db" gives "/var/lib/x/". Without a slash rfind returns npos, and npos + 1
    // wraps to 0, so dir is empty and the current directory is checked instead.
    std::string dir = c.path.substr(0, c.path.rfind('/') + 1);
    // Only a path that was not set explicitly falls back to memory when its directory is missing.
    // An explicit path goes on to the database, so that a mistake in it stops the start instead of
    // quietly losing the state.
    if (c.path.empty() || (!c.pathSet && !isDirectory(dir.empty() ? "." : dir))) {
        CLogEvent(ELogLevel::warning, "state")
            .add("kept", "in memory only: the audit, jobs and history end with the process")
            .add("why", c.path.empty() ? "[state] path is \"\"" : dir + " does not exist")
            .emit();
        return std::make_unique<CStateStore>(":memory:", c, logLine);
    }
    auto state = std::make_unique<CStateStore>(c.path, c, logLine);
    CLogEvent(ELogLevel::info, "state").add("kept", "in a database").add("path", c.path).emit();
    return state;
}

int CApp::run()
{
    logStart();
    const SConnectionLimit connections = SConnectionLimit::of(m_config.maxConnections);
    if (!configureLibrary(m_config, connections)) return 1;
    try {
        std::unique_ptr<CStateStore> state = openState();
        // The in-memory store is still handed to serve as state, for the idempotency keys, but not
        // as durable, so the history, audit and jobs do not go into it.
        bool durable = state && state->path() != ":memory:";
        int rc = serve(state.get(), durable ? state.get() : nullptr, connections);
        // By now serve has returned and the objects that were given parts of the store are
        // destroyed, so nothing of theirs can still write to it.
        if (state) state->stop();
        return rc;
    } catch (const CStoreError& e) {
        logLine(std::string("state: ") + e.what());
        return 1;
    }
}

// The order of the locals matters: later objects take earlier ones by reference, and they are
// destroyed in reverse, so each one outlives those built on it. An object added here belongs after
// everything it uses.
int CApp::serve(CStateStore* state, CStateStore* durable, const SConnectionLimit& connections)
{
    CDeviceCache cache(historyCapacity(m_config.telemetryIntervalS),
                       durable ? &durable->history() : nullptr);
    CEventHub hub({nRingEvents, nRingBytes, static_cast<std::size_t>(m_config.maxStreamsPerToken),
                   static_cast<std::size_t>(m_config.maxStreamsPerSource)},
                  CEventHub::wallClockBase());
    CCommandStats stats;
    CLibraryBridge bridge(cache, hub);
    CLocalCommands local(cache, stats, &CLibraryBridge::onTelemetry, nCommandWorkers,
                         budget::kQueueDepth);
    CLocalDirectory localDirectory(cache);
    CMemoryJobStore localJobs;
    CAudit audit(10000, durable ? &durable->audit() : nullptr);
    CTokenTable tokens;
    tokens.replace(m_config.tokens);
    COutletNames outlets;
    outlets.replace(m_config.outlets);

    // Attached before the library starts, so that the bridge is complete before the first device
    // can connect. Each early return below has to detach it again.
    bridge.attach(local);
    int rc = pdu_startsrv(m_config.devicePort);
    if (rc != 0) {
        logLine("cannot listen on device port " + std::to_string(m_config.devicePort) + ": " +
                pdu_strerror(rc));
        bridge.detach();
        return 1;
    }
    // True from the beginning, since no request can come in before http.start, and the device
    // service is already up by then. It turns false as the first step of the shutdown.
    std::atomic<bool> ready{true};

    std::unique_ptr<IClusterHook> cluster;
    if (m_config.cluster.present) {
        cluster = makeClusterHook();
        std::string error;
        // The hook gets the local objects as well, because it is started before the choice between
        // local and cluster is made below.
        if (!cluster || !cluster->start({m_config.cluster, cache, hub, local, localDirectory,
                                         localJobs, audit},
                                        error)) {
            logLine("cluster: " + (cluster ? error : std::string("not built in")));
            pdu_stopsrv();
            bridge.detach();
            return 1;
        }
    }
    // From here on the code works through these interfaces and need not know whether a cluster is
    // present.
    IDeviceCommands& commands = cluster ? cluster->commands() : local;
    IDeviceDirectory& directory = cluster ? cluster->directory() : localDirectory;
    // The cluster's store comes first, then the one on disk, then memory. The cast gives both
    // inner branches the common type the conditional operator needs.
    IJobStore& jobStore = cluster  ? cluster->jobs()
                          : durable ? static_cast<IJobStore&>(durable->jobs())
                                    : localJobs;

    CSwitchObserver observer(hub, audit);
    CJobRunner jobs(jobStore, commands, hub, audit, observer);
    if (cluster) cluster->runJobs(jobs);
    if (durable) {
        try {
            jobs.resumeStored(directory, m_config.state.resumeGraceS);
        } catch (const CStoreError& e) {
            logLine(std::string("state: the unfinished jobs could not be read: ") + e.what());
            // No return here: the job runner already exists, so HTTP and the wait for signals are
            // skipped and the common shutdown below takes everything down.
            rc = 1;
        }
    }
    CTelemetryPoller poller(cache, local, m_config.telemetryIntervalS);
    CPowerControl power(directory, commands, jobs, outlets, audit, observer);
    CMetricsRender metrics(cache, outlets, bridge, stats, connections.serving);
    SApiContext context{cache,   directory, commands, jobs,
                        power,   audit,     tokens,   outlets,
                        hub,     metrics,   m_config.metricsPublic,
                        m_config.telemetryIntervalS, m_config.webRoot, m_config.chartJs,
                        ready};
    context.connections = connections;
    auto* routes = new CRouter(context);
    // The smart pointer takes ownership of the router. The raw pointer stays in use because routes
    // are added through the CRouter type, which the factory pointer does not offer; all of them
    // are in place before HTTP starts.
    Poco::Net::HTTPRequestHandlerFactory::Ptr router = routes;
    if (cluster) cluster->addRoutes(*routes, context);
    if (state) CIdempotentPowerHandler::route(*routes, context, state->idempotency());
    CHttpServer http(m_config, router);
    try {
        if (rc == 0) http.start();
    } catch (const Poco::Exception& e) {
        logLine("cannot listen for HTTP: " + e.displayText());
        rc = 1;
    }
    if (rc == 0) {
        std::string where;
        std::vector<std::string> addresses;
        for (std::size_t i = 0; i < m_config.listen.size(); ++i) {
            // The ports are indexed like the listen addresses and are the ones really bound.
            addresses.push_back(m_config.listen[i].host + ":" + std::to_string(http.ports()[i]));
            where += "," + addresses.back();
        }
        if (cluster) cluster->serving(addresses);
        CLogEvent(ELogLevel::info, "serving")
            .add("scheme", m_config.tls() ? "https" : "http")
            .add("http", where.substr(1))
            .add("device_port", pdu_get_port())
            .emit();
        if (!reportReady(http.ports())) rc = 1;
    }
    if (rc == 0) {
        // Sent only after the ports are bound and the ready file is written, so units ordered
        // after this one find both. Without a notification socket in the environment the call does
        // nothing.
        sd_notify(0, "READY=1");
        int signal = waitForStop(tokens, outlets);
        sd_notify(0, "STOPPING=1");
        CLogEvent(ELogLevel::info, "stopping").add("signal", sigabbrev_np(signal)).emit();
    }
    ready = false;
    // Pending jobs are recorded as cancelled while the event streams can still tell.
    jobs.stop();
    // Only after jobs.stop, whose last events would otherwise find no stream open.
    hub.closeAll();
    // Waits up to 100 times 10 ms, about one second, for the streams to end by themselves; a
    // client that hangs cannot hold the shutdown longer than that here.
    for (int i = 0; i < 100 && hub.subscriberCount() > 0; ++i) usleep(10000);
    http.stop();
    poller.stop();
    if (cluster) cluster->stop();
    // The command queues end while the library still runs, since their commands go through it.
    local.stop();
    pdu_stopsrv();
    // Last, in the reverse of the start: once the library has stopped, nothing is left to call the
    // bridge.
    bridge.detach();
    return rc;
}

}  // namespace pdulinkd
