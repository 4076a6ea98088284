#ifndef PDULINK_BENCH_BEASTBROADCAST_H
#define PDULINK_BENCH_BEASTBROADCAST_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

// The line every stream of CBeastHttpServer gets each tick, sent to all of them at once as
// pdulinkd's event hub publishes an event to every subscriber: one timer on the io_context
// asks each open stream to write its line (on the stream's own strand), kFanOutSlice streams
// per handler, each slice posting the next behind whatever the io_context has queued
// meanwhile. Holds the streams it serves; one that failed a write is
// let go at the next tick. The timer and the slices run on the broadcast's own strand.
class CBeastBroadcast {
public:
    class CSink {
    public:
        virtual ~CSink() = default;
        // Any thread; the sink writes on its own strand.
        virtual void sendLine() = 0;
        void close() { m_bClosed = true; }
        bool closed() const { return m_bClosed; }

    private:
        std::atomic<bool> m_bClosed{false};
    };

    CBeastBroadcast(boost::asio::io_context& ioc, std::chrono::milliseconds tick);

    // Any thread.
    void add(std::shared_ptr<CSink> sink);

private:
    void wait();
    void tick();
    void sendSlice(std::size_t first);

    const std::chrono::milliseconds m_tick;
    boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
    boost::asio::steady_timer m_timer;
    std::vector<std::shared_ptr<CSink>> m_vTicking;  // this tick's streams; the strand only
    std::mutex m_mutex;
    std::vector<std::shared_ptr<CSink>> m_vSinks;  // m_mutex
};

#endif
