#ifndef PDULINK_SERVER_CONENTIONFACTORY_H
#define PDULINK_SERVER_CONENTIONFACTORY_H

#include <Poco/Net/TCPServerConnectionFactory.h>

class CConnectionRegistry;
class CDeviceCredentials;

// Makes one device connection per accepted socket. The TCP server owns what this returns and
// deletes it as soon as its run() returns; that object holds one share of the connection.
class CConentionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    CConentionFactory(CConnectionRegistry& registry, const CDeviceCredentials& credentials);

    Poco::Net::TCPServerConnection* createConnection(
        const Poco::Net::StreamSocket& socket) override;

private:
    CConnectionRegistry& m_registry;
    const CDeviceCredentials& m_credentials;
};

#endif
