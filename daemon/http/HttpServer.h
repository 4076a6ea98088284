#ifndef PDULINKD_HTTP_SERVER_H
#define PDULINKD_HTTP_SERVER_H

#include <memory>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/ThreadPool.h>

#include "../config/Config.h"

namespace Poco::Net {
class HTTPServer;
}

namespace pdulinkd {

// The HTTP (or, with a certificate and key, HTTPS) servers on every listen address, sharing
// one router and one thread pool. Owns them; stop() ends every connection, streams included.
class CHttpServer {
public:
    CHttpServer(const SConfig& config, Poco::Net::HTTPRequestHandlerFactory::Ptr router);
    ~CHttpServer();

    // Binds every address and starts serving; throws Poco::Exception when one cannot be bound.
    void start();
    void stop();
    // The bound ports, in the order of the listen addresses (for a listen port of 0).
    std::vector<int> ports() const { return m_ports; }

private:
    const SConfig& m_config;
    Poco::Net::HTTPRequestHandlerFactory::Ptr m_router;
    Poco::ThreadPool m_pool;
    std::vector<std::unique_ptr<Poco::Net::HTTPServer>> m_servers;
    std::vector<int> m_ports;
};

}  // namespace pdulinkd

#endif
