#include "BeastHttpServer.h"

#include <memory>

#include <boost/asio/strand.hpp>

#include "BeastSession.h"

namespace {
namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using PlainSession = CBeastSession<beast::tcp_stream>;
using TlsSession = CBeastSession<beast::ssl_stream<beast::tcp_stream>>;

const PlainSession::Health& healthReply()
{
    static const PlainSession::Health reply = [] {
        PlainSession::Health r{beast::http::status::ok, 11};
        r.set(beast::http::field::content_type, "application/json");
        r.keep_alive(true);
        r.body() = http_bench::kHealthBody;
        r.prepare_payload();
        return r;
    }();
    return reply;
}

std::uint16_t listen(tcp::acceptor& acceptor)
{
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    // Accepted sockets inherit it: a handshake flight written in parts must not wait for the
    // client's delayed acknowledgement.
    acceptor.set_option(tcp::no_delay(true));
    acceptor.bind(endpoint);
    acceptor.listen(http_bench::kBacklog);
    return acceptor.local_endpoint().port();
}
}  // namespace

CBeastHttpServer::CBeastHttpServer(const http_bench::SServeSettings& settings)
    : m_settings(settings),
      m_tls(net::ssl::context::tls_server),
      m_ioc(settings.nLoops),
      m_broadcast(std::make_unique<CBeastBroadcast>(m_ioc, settings.tick)),
      m_acceptor(m_ioc),
      m_tlsAcceptor(m_ioc)
{
    m_nPort = listen(m_acceptor);
    acceptPlain();
    if (!settings.sCertFile.empty()) {
        m_tls.set_options(net::ssl::context::no_sslv2 | net::ssl::context::no_sslv3 |
                          net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
        m_tls.use_certificate_chain_file(settings.sCertFile);
        m_tls.use_private_key_file(settings.sKeyFile, net::ssl::context::pem);
        m_nTlsPort = listen(m_tlsAcceptor);
        acceptTls();
    }
    for (int i = 0; i < settings.nLoops; ++i) m_vThreads.emplace_back([this] { m_ioc.run(); });
}

CBeastHttpServer::~CBeastHttpServer()
{
    m_ioc.stop();
    for (std::thread& thread : m_vThreads) thread.join();
    m_broadcast.reset();
}

void CBeastHttpServer::acceptPlain()
{
    m_acceptor.async_accept(net::make_strand(m_ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (!ec)
            std::make_shared<PlainSession>(healthReply(), *m_broadcast, std::move(socket))
                ->start();
        acceptPlain();
    });
}

void CBeastHttpServer::acceptTls()
{
    m_tlsAcceptor.async_accept(
        net::make_strand(m_ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (!ec)
                std::make_shared<TlsSession>(healthReply(), *m_broadcast, std::move(socket),
                                             m_tls)
                    ->start();
            acceptTls();
        });
}
