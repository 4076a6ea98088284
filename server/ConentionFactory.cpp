/*
 * Wraps an accepted socket in a shared device connection, built from the services kept here, and
 * returns the task that runs it.
 */
#include "ConentionFactory.h"

#include <memory>

#include "ConnectionTask.h"
#include "DeviceConnection.h"
#include "DeviceServer.h"

// Only the gate is held by a share; registry, credentials, owner slot and backoff are references
// and must outlive the factory.
CConentionFactory::CConentionFactory(CConnectionRegistry& registry,
                                     const CDeviceCredentials& credentials,
                                     const std::atomic<IDeviceOwner*>& owner,
                                     std::shared_ptr<CLoginGate> gate, CLoginBackoff& backoff)
    : m_registry(registry), m_credentials(credentials), m_owner(owner),
      m_pGate(std::move(gate)), m_backoff(backoff)
{
}

Poco::Net::TCPServerConnection* CConentionFactory::createConnection(
    const Poco::Net::StreamSocket& socket)
{
    auto connection = std::make_shared<CDeviceConnection>(socket, m_registry, m_credentials,
                                                          m_owner, m_pGate, &m_backoff);
    return new CConnectionTask(socket, std::move(connection));
}
