/*
 * Presents a set of raw epoll loops as one benchmark candidate. The port is settled while the
 * constructor runs, and destroying the vector ends and joins the loops.
 */
#ifndef PDULINK_BENCH_RAWHTTPSERVER_H
#define PDULINK_BENCH_RAWHTTPSERVER_H

#include <memory>
#include <vector>

#include "HttpCandidate.h"
#include "RawHttpLoop.h"

// The floor: nLoops CRawHttpLoop threads sharing one port. No TLS.
class CRawHttpServer : public CHttpCandidate {
public:
    explicit CRawHttpServer(const http_bench::SServeSettings& settings);

    std::uint16_t port() const override { return m_nPort; }
    std::uint16_t tlsPort() const override { return 0; }

private:
    std::uint16_t m_nPort = 0;
    std::vector<std::unique_ptr<CRawHttpLoop>> m_vLoops;
};

#endif
