/*
 * Forwards the server's call to the device connection, so the server's thread stays occupied until
 * that run() returns.
 */
#include "ConnectionTask.h"

#include "DeviceConnection.h"

CConnectionTask::CConnectionTask(const Poco::Net::StreamSocket& socket,
                                 std::shared_ptr<CDeviceConnection> connection)
    : Poco::Net::TCPServerConnection(socket), m_pConnection(std::move(connection))
{
}

void CConnectionTask::run() { m_pConnection->run(); }
