#ifndef PDULINK_BENCH_BEASTHTTPSERVER_H
#define PDULINK_BENCH_BEASTHTTPSERVER_H

#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "BeastBroadcast.h"
#include "HttpCandidate.h"

// Boost.Beast on one Asio io_context run by nLoops threads, each connection on a strand of its
// own (CBeastSession): an HTTP and an HTTPS (OpenSSL) acceptor. Deadlines are Beast's stream
// deadlines, whole-operation rather than inactivity: TLS handshake 10 s, each request head 10 s
// from its first byte (or from the accept), idle keep-alive 30 s; a stream's write 30 s. The
// streams' lines come from one CBeastBroadcast.
class CBeastHttpServer : public CHttpCandidate {
public:
    explicit CBeastHttpServer(const http_bench::SServeSettings& settings);
    ~CBeastHttpServer() override;

    std::uint16_t port() const override { return m_nPort; }
    std::uint16_t tlsPort() const override { return m_nTlsPort; }

private:
    void acceptPlain();
    void acceptTls();

    const http_bench::SServeSettings m_settings;
    // Declared before the io_context: the sessions it still holds at its end point into it.
    boost::asio::ssl::context m_tls;
    boost::asio::io_context m_ioc;
    // Holds the streams, whose sockets belong to the io_context: goes before it.
    std::unique_ptr<CBeastBroadcast> m_broadcast;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::ip::tcp::acceptor m_tlsAcceptor;
    std::vector<std::thread> m_vThreads;
    std::uint16_t m_nPort = 0;
    std::uint16_t m_nTlsPort = 0;
};

#endif
