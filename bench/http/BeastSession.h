#ifndef PDULINK_BENCH_BEASTSESSION_H
#define PDULINK_BENCH_BEASTSESSION_H

#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "BeastBroadcast.h"
#include "HttpCandidate.h"

// One connection of CBeastHttpServer, plain (beast::tcp_stream) or TLS
// (beast::ssl_stream<beast::tcp_stream>), owned by the shared pointers its pending operations
// hold: it goes away with the last of them, which is when the connection closes. Runs on its
// own strand only, but for sendLine. Once a stream, the broadcast holds it too, until a write
// fails.
//
//   start -> [handshake] -> head -> answer -> idle -> head -> ...
//                                        \-> stream head -> (each tick) chunk
template <class Stream>
class CBeastSession : public std::enable_shared_from_this<CBeastSession<Stream>>,
                      public CBeastBroadcast::CSink {
public:
    using Health = boost::beast::http::response<boost::beast::http::string_body>;

    template <class... Args>
    CBeastSession(const Health& health, CBeastBroadcast& broadcast, Args&&... args)
        : m_stream(std::forward<Args>(args)...), m_health(health), m_broadcast(broadcast)
    {
    }

    // Any thread: the line goes out on the session's strand, unless the last is still going.
    void sendLine() override
    {
        boost::asio::post(m_stream.get_executor(), [self = this->shared_from_this()] {
            if (!self->m_bWriting) self->writeLine();
        });
    }

    void start()
    {
        if constexpr (bTls) {
            lowest().expires_after(http_bench::kHandshakeDeadline);
            m_stream.async_handshake(boost::asio::ssl::stream_base::server,
                                     [self = this->shared_from_this()](boost::beast::error_code ec) {
                                         if (!ec) self->readHead();
                                     });
        } else {
            readHead();
        }
    }

private:
    static constexpr bool bTls = !std::is_same_v<Stream, boost::beast::tcp_stream>;

    boost::beast::tcp_stream& lowest() { return boost::beast::get_lowest_layer(m_stream); }

    // Between requests: the idle deadline until the next head's first byte.
    void waitIdle()
    {
        lowest().expires_after(http_bench::kIdleDeadline);
        m_stream.async_read_some(
            m_buffer.prepare(512),
            [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t n) {
                if (ec) return;
                self->m_buffer.commit(n);
                self->readHead();
            });
    }

    void readHead()
    {
        lowest().expires_after(http_bench::kHeaderDeadline);
        m_parser.emplace();
        boost::beast::http::async_read(
            m_stream, m_buffer, *m_parser,
            [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) {
                if (!ec) self->answer();
            });
    }

    void answer()
    {
        lowest().expires_after(http_bench::kIdleDeadline);
        const auto target = m_parser->get().target();
        if (target == "/stream") return writeStreamHead();
        const bool bHealth = target == "/healthz";
        if (!bHealth) {
            m_notFound.emplace(boost::beast::http::status::not_found, 11);
            m_notFound->content_length(0);
        }
        auto next = [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) {
            self->m_notFound.reset();
            if (ec) return;
            if (self->m_buffer.size() == 0)
                self->waitIdle();
            else
                self->readHead();
        };
        if (bHealth)
            boost::beast::http::async_write(m_stream, m_health, std::move(next));
        else
            boost::beast::http::async_write(m_stream, *m_notFound, std::move(next));
    }

    void writeStreamHead()
    {
        m_streamHead.emplace(boost::beast::http::status::ok, 11);
        m_streamHead->set(boost::beast::http::field::content_type, "text/event-stream");
        m_streamHead->set(boost::beast::http::field::cache_control, "no-store");
        m_streamHead->chunked(true);
        m_streamWriter.emplace(*m_streamHead);
        boost::beast::http::async_write_header(
            m_stream, *m_streamWriter,
            [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) {
                if (!ec) self->m_broadcast.add(self);
            });
    }

    void writeLine()
    {
        m_bWriting = true;
        lowest().expires_after(http_bench::kIdleDeadline);
        boost::asio::async_write(
            m_stream,
            boost::beast::http::make_chunk(boost::asio::buffer(http_bench::kStreamLine)),
            [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) {
                self->m_bWriting = false;
                if (ec) self->close();
            });
    }

    Stream m_stream;
    const Health& m_health;  // the server's, shared by every session
    CBeastBroadcast& m_broadcast;
    bool m_bWriting = false;
    boost::beast::flat_buffer m_buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> m_parser;
    std::optional<boost::beast::http::response<boost::beast::http::empty_body>> m_notFound;
    std::optional<boost::beast::http::response<boost::beast::http::empty_body>> m_streamHead;
    std::optional<boost::beast::http::response_serializer<boost::beast::http::empty_body>>
        m_streamWriter;
};

#endif
