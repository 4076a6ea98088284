#ifndef PDULINK_SERVER_DEVICESERVER_H
#define PDULINK_SERVER_DEVICESERVER_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/ThreadPool.h>
#include <Poco/Util/ServerApplication.h>

#include "ConnectionRegistry.h"
#include "DeviceCredentials.h"
#include "DeviceOwner.h"
#include "LoginBackoff.h"
#include "LoginGate.h"

// The process-wide device listener: opens the listening socket on the host's port and runs the
// TCP server whose worker threads serve one device connection each. Created on first use and
// never destroyed (the process owns it), so the worker pool, the registry of running connections
// and the credentials that connections refer to outlive every connection. Start and stop are
// serialised by the manager.
class CDeviceServer : public Poco::Util::ServerApplication {
public:
    static CDeviceServer* GetInstance();
    // The listener if it was ever created; never creates it.
    static CDeviceServer* Existing();

    // Opens the socket and starts accepting; raises when the socket cannot be opened. The
    // connections of this run register with `owner`, which must stay valid until ExitServer.
    void StartServer(unsigned short port, IDeviceOwner& owner);
    // Stops accepting and shuts every running connection down; does not wait for their threads.
    void StopServer();
    // At unload, before the owner goes: stops accepting, shuts the connections down, waits
    // briefly for their loops, and lets go of the owner, so that loops which end later tell no
    // one.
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

protected:
    void initialize(Poco::Util::Application& self) override;
    void uninitialize() override;
    int main(const std::vector<std::string>& args) override;

private:
    CDeviceServer();
    static CDeviceServer* create();
    void prepareWorkers();

    std::unique_ptr<Poco::Net::TCPServer> m_pServer;  // the running TCP server, if any
    unsigned short m_nPort = 4601;
    Poco::Net::TCPServerParams::Ptr m_pParams;
    std::unique_ptr<Poco::ThreadPool> m_pWorkers;      // worker threads of every TCP server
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
