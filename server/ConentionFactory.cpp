#include "ConentionFactory.h"

#include <memory>

#include "ConnectionTask.h"
#include "DeviceConnection.h"
#include "DeviceServer.h"

CConentionFactory::CConentionFactory(CConnectionRegistry& registry,
                                     const CDeviceCredentials& credentials)
    : m_registry(registry), m_credentials(credentials)
{
}

Poco::Net::TCPServerConnection* CConentionFactory::createConnection(
    const Poco::Net::StreamSocket& socket)
{
    CDeviceServer::CloseOnExec(socket);
    auto connection = std::make_shared<CDeviceConnection>(socket, m_registry, m_credentials);
    return new CConnectionTask(socket, std::move(connection));
}
