#ifndef PDULINK_SERVER_CONENTIONFACTORY_H
#define PDULINK_SERVER_CONENTIONFACTORY_H

#include <Poco/Net/TCPServerConnectionFactory.h>

#include <atomic>
#include <memory>

class CConnectionRegistry;
class CDeviceCredentials;
class CLoginBackoff;
class CLoginGate;
class IDeviceOwner;

// Makes one device connection per accepted socket. The TCP server owns what this returns and
// deletes it as soon as its run() returns; that object holds one share of the connection.
class CConentionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    // owner: the listener's slot for the manager; gate: the places of the run this factory
    // serves.
    CConentionFactory(CConnectionRegistry& registry, const CDeviceCredentials& credentials,
                      const std::atomic<IDeviceOwner*>& owner, std::shared_ptr<CLoginGate> gate,
                      CLoginBackoff& backoff);

    Poco::Net::TCPServerConnection* createConnection(
        const Poco::Net::StreamSocket& socket) override;

private:
    CConnectionRegistry& m_registry;
    const CDeviceCredentials& m_credentials;
    const std::atomic<IDeviceOwner*>& m_owner;
    std::shared_ptr<CLoginGate> m_pGate;
    CLoginBackoff& m_backoff;
};

#endif
