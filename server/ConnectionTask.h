#ifndef PDULINK_SERVER_CONNECTIONTASK_H
#define PDULINK_SERVER_CONNECTIONTASK_H

#include <memory>

#include <Poco/Net/TCPServerConnection.h>

class CDeviceConnection;

// What the TCP server runs and deletes for one accepted socket. Poco deletes its connection
// object the moment run() returns; the device connection must outlive that while host requests
// still use it, so this task only holds one share of it and runs its loop.
class CConnectionTask : public Poco::Net::TCPServerConnection {
public:
    CConnectionTask(const Poco::Net::StreamSocket& socket,
                    std::shared_ptr<CDeviceConnection> connection);

    void run() override;

private:
    std::shared_ptr<CDeviceConnection> m_pConnection;
};

#endif
