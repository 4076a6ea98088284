#ifndef PDULINK_SERVER_DEVICESERVER_H
#define PDULINK_SERVER_DEVICESERVER_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Util/ServerApplication.h>

#include "Acceptor.h"
#include "ConnectionRegistry.h"
#include "DeviceCredentials.h"
#include "DeviceOwner.h"
#include "LoginBackoff.h"
#include "LoginGate.h"
#include "EventLoop.h"
#include "WorkerPool.h"

// The process-wide device listener: opens the listening socket on the host's port for each run
// and serves every connection with a fixed set of threads, whatever the number of devices: a few
// epoll event loops (the first also accepts) and a bounded pool of workers that run the
// connections' handlers and the host's callbacks. Created on first use and never destroyed (the
// process owns it), so the loops, the pool, the registry of connections and the credentials that
// connections refer to outlive every connection. The loops and the pool are made by the first
// start and serve every later run. Start and stop are serialised by the manager.
//
// A Poco server application still, for one reason: its run sequence is what reports a socket
// that cannot be opened, and the host-state keeper puts back what constructing it changes.
class CDeviceServer : public Poco::Util::ServerApplication {
public:
    static CDeviceServer* GetInstance();
    // The listener if it was ever created; never creates it.
    static CDeviceServer* Existing();

    // Opens the socket and starts accepting; raises when the socket cannot be opened. The
    // connections of this run register with `owner`, which must stay valid until ExitServer.
    void StartServer(unsigned short port, IDeviceOwner& owner);
    // Stops accepting and closes every connection; does not wait for them to end.
    void StopServer();
    // At unload, before the owner goes: stops accepting, closes the connections, waits briefly
    // for them to end, lets go of the owner, so that connections which end later tell no one,
    // then ends the loop and worker threads (a worker still inside a host callback is left to
    // it).
    void ExitServer();


    // The port listened on; after a start on port 0, the one the system chose.
    unsigned short port() const { return m_nPort; }
    CDeviceCredentials& credentials() { return m_credentials; }
    CConnectionRegistry& registry() { return m_registry; }
    // The places of the current run; null before the first start.
    std::shared_ptr<CLoginGate> gate() { return m_pGate; }
    // This run's bounds on connections not logged in, in all and per source.
    int maxPreLogin() const { return m_nPreLogin; }
    int maxPreLoginPerSource() const { return m_nPreLoginPerSource; }
    // The threads that serve every connection; zero before the first start.
    unsigned eventLoops() const { return static_cast<unsigned>(m_loops.size()); }
    unsigned workers() const { return m_pPool ? m_pPool->size() : 0; }
    // The most devices PDULINK_MAX_CONNECTIONS may ask for: what the process's descriptor
    // limit leaves, less a reserve for everything else the host opens.
    static int MaxConnectionsAllowed();

protected:
    void initialize(Poco::Util::Application& self) override;
    void uninitialize() override;
    int main(const std::vector<std::string>& args) override;

private:
    CDeviceServer();
    static CDeviceServer* create();
    void prepareRun();
    void prepareThreads();
    void stopAccepting();

    std::shared_ptr<CAcceptor> m_pAcceptor;  // the running run's, if any
    unsigned short m_nPort = 4601;
    std::vector<std::unique_ptr<CEventLoop>> m_loops;  // every run's; the first accepts
    std::unique_ptr<CWorkerPool> m_pPool;              // every run's workers
    std::unique_ptr<Poco::Exception> m_pStartError;    // why main() could not open the socket
    CConnectionRegistry m_registry;
    CDeviceCredentials m_credentials;
    // Whom the connections report to; null before the first start and after ExitServer. Every
    // connection reads it where it reports, so an unload cannot leave one calling a manager
    // that is gone.
    std::atomic<IDeviceOwner*> m_pOwner{nullptr};
    CLoginBackoff m_backoff;
    std::shared_ptr<CLoginGate> m_pGate;  // this run's; shared with its connections
    int m_nPreLogin = 0;                  // this run's pre-login bounds
    int m_nPreLoginPerSource = 0;

    static CDeviceServer* m_pInstance;
    static std::mutex m_mtxCreate;
};

#endif
