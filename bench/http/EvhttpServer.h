#ifndef PDULINK_BENCH_EVHTTPSERVER_H
#define PDULINK_BENCH_EVHTTPSERVER_H

#include <openssl/ssl.h>

#include <memory>
#include <vector>

#include "EvhttpLoop.h"
#include "HttpCandidate.h"

// libevent's evhttp: nLoops CEvhttpLoop threads, each with its own listening socket on the
// shared HTTP and HTTPS ports (an evhttp belongs to one event_base), TLS through OpenSSL.
class CEvhttpServer : public CHttpCandidate {
public:
    explicit CEvhttpServer(const http_bench::SServeSettings& settings);
    ~CEvhttpServer() override;

    std::uint16_t port() const override { return m_nPort; }
    std::uint16_t tlsPort() const override { return m_nTlsPort; }

private:
    SSL_CTX* m_pTls = nullptr;  // outlives the loops
    std::vector<std::unique_ptr<CEvhttpLoop>> m_vLoops;
    std::uint16_t m_nPort = 0;
    std::uint16_t m_nTlsPort = 0;
};

#endif
