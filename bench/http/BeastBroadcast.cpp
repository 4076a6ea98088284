#include "BeastBroadcast.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "HttpCandidate.h"

CBeastBroadcast::CBeastBroadcast(boost::asio::io_context& ioc, std::chrono::milliseconds tick)
    : m_tick(tick), m_strand(boost::asio::make_strand(ioc)), m_timer(m_strand)
{
    wait();
}

void CBeastBroadcast::add(std::shared_ptr<CSink> sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vSinks.push_back(std::move(sink));
}

void CBeastBroadcast::wait()
{
    m_timer.expires_after(m_tick);
    m_timer.async_wait([this](boost::system::error_code ec) {
        if (ec) return;
        tick();
        wait();
    });
}

void CBeastBroadcast::tick()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vSinks.erase(std::remove_if(m_vSinks.begin(), m_vSinks.end(),
                                      [](const auto& sink) { return sink->closed(); }),
                       m_vSinks.end());
        m_vTicking = m_vSinks;
    }
    sendSlice(0);
}

void CBeastBroadcast::sendSlice(std::size_t first)
{
    const std::size_t end = std::min(first + http_bench::kFanOutSlice, m_vTicking.size());
    for (std::size_t i = first; i < end; ++i) m_vTicking[i]->sendLine();
    if (end < m_vTicking.size())
        boost::asio::post(m_strand, [this, end] { sendSlice(end); });
}
