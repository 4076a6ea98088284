#include "EvhttpLoop.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "HttpCandidate.h"

namespace {
timeval toTimeval(std::chrono::milliseconds ms)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(ms.count() % 1000 * 1000);
    return tv;
}
}  // namespace

CEvhttpLoop::CEvhttpLoop(int plainFd, int tlsFd, SSL_CTX* tls, std::chrono::milliseconds tick)
{
    m_pBase = event_base_new();
    m_nWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!m_pBase || m_nWake < 0) throw std::runtime_error("libevent: no event base");
    m_pLine = evbuffer_new();
    m_pHttp = serve(m_pBase, plainFd, this);
    if (tls) {
        m_pHttps = serve(m_pBase, tlsFd, this);
        evhttp_set_bevcb(m_pHttps, &CEvhttpLoop::newTlsConnection, tls);
    }
    m_pTick = event_new(m_pBase, -1, EV_PERSIST, &CEvhttpLoop::onTick, this);
    m_pSlice = event_new(m_pBase, -1, 0, &CEvhttpLoop::onSlice, this);
    const timeval every = toTimeval(tick);
    event_add(m_pTick, &every);
    m_pWake = event_new(m_pBase, m_nWake, EV_READ, &CEvhttpLoop::onWake, m_pBase);
    event_add(m_pWake, nullptr);
    m_thread = std::thread([this] { event_base_dispatch(m_pBase); });
}

CEvhttpLoop::~CEvhttpLoop()
{
    std::uint64_t one = 1;
    if (::write(m_nWake, &one, sizeof one) != sizeof one) std::terminate();
    m_thread.join();
    event_free(m_pWake);
    event_free(m_pSlice);
    event_free(m_pTick);
    if (m_pHttps) evhttp_free(m_pHttps);
    evhttp_free(m_pHttp);
    evbuffer_free(m_pLine);
    event_base_free(m_pBase);
    ::close(m_nWake);
}

evhttp* CEvhttpLoop::serve(event_base* base, int fd, CEvhttpLoop* loop)
{
    evhttp* http = evhttp_new(base);
    evhttp_set_gencb(http, &CEvhttpLoop::onRequest, loop);
    evhttp_set_timeout(http, static_cast<int>(http_bench::kIdleDeadline.count()));
    evhttp_set_max_headers_size(http, 8192);
    if (!evhttp_accept_socket_with_handle(http, fd)) throw std::runtime_error("evhttp: no listener");
    return http;
}

void CEvhttpLoop::onRequest(evhttp_request* request, void* loop)
{
    auto* self = static_cast<CEvhttpLoop*>(loop);
    const char* uri = evhttp_request_get_uri(request);
    evkeyvalq* headers = evhttp_request_get_output_headers(request);
    if (std::strcmp(uri, "/stream") == 0) return self->startStream(request);
    if (std::strcmp(uri, "/healthz") != 0) return evhttp_send_error(request, HTTP_NOTFOUND, nullptr);
    evhttp_add_header(headers, "Content-Type", "application/json");
    evbuffer_add(self->m_pLine, http_bench::kHealthBody.data(), http_bench::kHealthBody.size());
    evhttp_send_reply(request, HTTP_OK, "OK", self->m_pLine);
}

void CEvhttpLoop::startStream(evhttp_request* request)
{
    evkeyvalq* headers = evhttp_request_get_output_headers(request);
    evhttp_add_header(headers, "Content-Type", "text/event-stream");
    evhttp_add_header(headers, "Cache-Control", "no-store");
    evhttp_send_reply_start(request, HTTP_OK, "OK");
    evhttp_connection* connection = evhttp_request_get_connection(request);
    evhttp_connection_set_closecb(connection, &CEvhttpLoop::onStreamClosed, this);
    m_streams[connection] = request;
}

void CEvhttpLoop::onTick(int, short, void* loop)
{
    auto* self = static_cast<CEvhttpLoop*>(loop);
    self->m_vDue.clear();
    for (const auto& stream : self->m_streams) self->m_vDue.push_back(stream.first);
    onSlice(-1, 0, loop);
}

void CEvhttpLoop::onSlice(int, short, void* loop)
{
    auto* self = static_cast<CEvhttpLoop*>(loop);
    for (std::size_t n = 0; n < http_bench::kFanOutSlice && !self->m_vDue.empty(); ++n) {
        // A stream closed since the tick is no longer in m_streams.
        auto stream = self->m_streams.find(self->m_vDue.back());
        self->m_vDue.pop_back();
        if (stream == self->m_streams.end()) continue;
        evbuffer_add(self->m_pLine, http_bench::kStreamLine.data(), http_bench::kStreamLine.size());
        evhttp_send_reply_chunk(stream->second, self->m_pLine);
    }
    static const timeval now{0, 0};
    if (!self->m_vDue.empty()) event_add(self->m_pSlice, &now);
}

void CEvhttpLoop::onWake(int, short, void* base)
{
    event_base_loopbreak(static_cast<event_base*>(base));
}

void CEvhttpLoop::onStreamClosed(evhttp_connection* connection, void* loop)
{
    static_cast<CEvhttpLoop*>(loop)->m_streams.erase(connection);
}

bufferevent* CEvhttpLoop::newTlsConnection(event_base* base, void* tls)
{
    return bufferevent_openssl_socket_new(base, -1, SSL_new(static_cast<SSL_CTX*>(tls)),
                                          BUFFEREVENT_SSL_ACCEPTING, BEV_OPT_CLOSE_ON_FREE);
}
