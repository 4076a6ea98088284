#include "PocoHttpServer.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>

namespace {
// pdulinkd's CHttpServer today.
constexpr int nMaxThreads = 512;
constexpr int nPocoBacklog = 256;

class CHealthHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override
    {
        response.setContentType("application/json");
        response.setContentLength(static_cast<std::streamsize>(http_bench::kHealthBody.size()));
        response.send() << http_bench::kHealthBody;
    }
};

class CStreamHandler : public Poco::Net::HTTPRequestHandler {
public:
    CStreamHandler(Poco::Event& stopping, long tickMs) : m_stopping(stopping), m_nTickMs(tickMs) {}

    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override
    {
        response.setContentType("text/event-stream");
        response.set("Cache-Control", "no-store");
        response.setChunkedTransferEncoding(true);
        std::ostream& out = response.send();
        out.flush();
        while (out.good() && !m_stopping.tryWait(m_nTickMs)) {
            out << http_bench::kStreamLine;
            out.flush();
        }
    }

private:
    Poco::Event& m_stopping;
    const long m_nTickMs;
};

class CNotFoundHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override
    {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.setContentLength(0);
        response.send();
    }
};

class CRoutes : public Poco::Net::HTTPRequestHandlerFactory {
public:
    CRoutes(Poco::Event& stopping, long tickMs) : m_stopping(stopping), m_nTickMs(tickMs) {}

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override
    {
        if (request.getURI() == "/healthz") return new CHealthHandler;
        if (request.getURI() == "/stream") return new CStreamHandler(m_stopping, m_nTickMs);
        return new CNotFoundHandler;
    }

private:
    Poco::Event& m_stopping;
    const long m_nTickMs;
};

Poco::Net::HTTPServerParams::Ptr todaysParams()
{
    auto* params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(nMaxThreads);
    params->setMaxQueued(1024);
    params->setKeepAlive(true);
    params->setMaxKeepAliveRequests(0);
    params->setKeepAliveTimeout(Poco::Timespan(60, 0));
    params->setTimeout(Poco::Timespan(30, 0));
    return params;
}

Poco::Net::Context::Ptr tlsContext(const http_bench::SServeSettings& settings)
{
    Poco::Net::initializeSSL();
    Poco::Net::Context::Ptr context = new Poco::Net::Context(
        Poco::Net::Context::TLS_SERVER_USE, settings.sKeyFile, settings.sCertFile, "",
        Poco::Net::Context::VERIFY_NONE, 9, false, "HIGH:!aNULL:!MD5:!RC4");
    context->disableProtocols(Poco::Net::Context::PROTO_SSLV2 | Poco::Net::Context::PROTO_SSLV3 |
                              Poco::Net::Context::PROTO_TLSV1 | Poco::Net::Context::PROTO_TLSV1_1);
    return context;
}
}  // namespace

CPocoHttpServer::CPocoHttpServer(const http_bench::SServeSettings& settings)
    : m_pool(8, nMaxThreads, 60, 0)
{
    Poco::Net::SocketAddress address("127.0.0.1", 0);
    Poco::Net::HTTPRequestHandlerFactory::Ptr routes =
        new CRoutes(m_stopping, static_cast<long>(settings.tick.count()));
    Poco::Net::ServerSocket socket(address, nPocoBacklog);
    socket.setNoDelay(true);
    m_nPort = socket.address().port();
    m_server = std::make_unique<Poco::Net::HTTPServer>(routes, m_pool, socket, todaysParams());
    m_server->start();
    if (settings.sCertFile.empty()) return;
    Poco::Net::SecureServerSocket tlsSocket(address, nPocoBacklog, tlsContext(settings));
    tlsSocket.setNoDelay(true);
    m_nTlsPort = tlsSocket.address().port();
    m_tlsServer =
        std::make_unique<Poco::Net::HTTPServer>(routes, m_pool, tlsSocket, todaysParams());
    m_tlsServer->start();
}

CPocoHttpServer::~CPocoHttpServer()
{
    m_stopping.set();
    if (m_tlsServer) m_tlsServer->stopAll(true);
    m_server->stopAll(true);
    m_pool.joinAll();
    if (m_tlsServer) Poco::Net::uninitializeSSL();
}
