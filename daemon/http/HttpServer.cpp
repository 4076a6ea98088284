/*
 * Runs one Poco HTTP server for each configured listen address, all fed by the same router and
 * thread pool. start() prepares a TLS context first if one is configured, then binds, records the
 * port and starts serving, address by address. stop() goes the other way and also runs from the
 * destructor.
 */
#include "HttpServer.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>

namespace pdulinkd {

namespace {
// Each SSE stream holds a thread for as long as it is open.
constexpr int nMaxThreads = 512;
constexpr int nBacklog = 256;
}  // namespace

// The pool keeps 8 threads, grows to nMaxThreads and lets idle ones go after 60 seconds; stack
// size 0 means the platform's default.
CHttpServer::CHttpServer(const SConfig& config, Poco::Net::HTTPRequestHandlerFactory::Ptr router)
    : m_config(config), m_router(std::move(router)), m_pool(8, nMaxThreads, 60, 0)
{
}

CHttpServer::~CHttpServer()
{
    stop();
}

void CHttpServer::start()
{
    Poco::Net::Context::Ptr context;
    if (m_config.tls()) {
        Poco::Net::initializeSSL();
        // VERIFY_NONE: clients are not asked for a certificate.
        context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, m_config.tlsKey,
                                         m_config.tlsCert, "", Poco::Net::Context::VERIFY_NONE, 9,
                                         false, "HIGH:!aNULL:!MD5:!RC4");
        context->disableProtocols(Poco::Net::Context::PROTO_SSLV2 | Poco::Net::Context::PROTO_SSLV3 |
                                  Poco::Net::Context::PROTO_TLSV1 | Poco::Net::Context::PROTO_TLSV1_1);
    }
    for (const SListenAddress& a : m_config.listen) {
        Poco::Net::SocketAddress address(a.host, static_cast<Poco::UInt16>(a.port));
        std::unique_ptr<Poco::Net::ServerSocket> socket;
        if (context)
            socket = std::make_unique<Poco::Net::SecureServerSocket>(address, nBacklog, context);
        else
            socket = std::make_unique<Poco::Net::ServerSocket>(address, nBacklog);
        // Accepted connections inherit it: a response written in two parts must not wait
        // for the client's delayed acknowledgement.
        socket->setNoDelay(true);
        // Read back from the bound socket, because for a configured port 0 the system has picked
        // the number.
        m_ports.push_back(socket->address().port());
        auto* params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(nMaxThreads);
        params->setMaxQueued(1024);
        params->setKeepAlive(true);
        // 0 sets no limit on the requests one connection may carry.
        params->setMaxKeepAliveRequests(0);
        params->setKeepAliveTimeout(Poco::Timespan(60, 0));
        params->setTimeout(Poco::Timespan(30, 0));
        params->setServerName("pdulinkd");
        // The server takes ownership of params. If a later address cannot be bound, the servers
        // already started stay in m_servers, where stop() finds them.
        m_servers.push_back(
            std::make_unique<Poco::Net::HTTPServer>(m_router, m_pool, *socket, params));
        m_servers.back()->start();
    }
}

void CHttpServer::stop()
{
    // true also aborts the connections in progress. This must come before joinAll, which waits for
    // the pool's threads and would otherwise wait as long as a stream stays open.
    for (auto& s : m_servers) s->stopAll(true);
    m_servers.clear();
    m_pool.joinAll();
}

}  // namespace pdulinkd
