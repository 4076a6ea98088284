#ifndef PDULINK_BENCH_POCOHTTPSERVER_H
#define PDULINK_BENCH_POCOHTTPSERVER_H

#include <memory>

#include <Poco/Event.h>
#include <Poco/ThreadPool.h>

#include "HttpCandidate.h"

namespace Poco::Net {
class HTTPServer;
}

// The baseline: Poco's HTTPServer set up as pdulinkd's CHttpServer sets it up today (a thread
// pool of 8 to 512 shared by the HTTP and the HTTPS server, 1024 connections queued, keep-alive
// 60 s, a 30 s socket timeout, backlog 256), so that its figures are today's. A stream holds its
// thread for as long as it is open, as CEventsHandler does.
class CPocoHttpServer : public CHttpCandidate {
public:
    explicit CPocoHttpServer(const http_bench::SServeSettings& settings);
    ~CPocoHttpServer() override;

    std::uint16_t port() const override { return m_nPort; }
    std::uint16_t tlsPort() const override { return m_nTlsPort; }

private:
    Poco::ThreadPool m_pool;
    Poco::Event m_stopping{Poco::Event::EVENT_MANUALRESET};  // ends the streams' waits
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
    std::unique_ptr<Poco::Net::HTTPServer> m_tlsServer;
    std::uint16_t m_nPort = 0;
    std::uint16_t m_nTlsPort = 0;
};

#endif
