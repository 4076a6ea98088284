#include "KeepAliveLoad.h"

#include <atomic>
#include <thread>
#include <vector>

#include "HttpConnection.h"

double CKeepAliveLoad::requestsPerSecond(std::uint16_t port, int nClients,
                                         std::chrono::milliseconds duration,
                                         const std::function<void()>& whileRunning)
{
    using Clock = CHttpConnection::Clock;
    std::atomic<long> nAnswered{0};
    const auto start = Clock::now();
    const auto end = start + duration;
    std::vector<std::thread> clients;
    for (int i = 0; i < nClients; ++i)
        clients.emplace_back([&] {
            CHttpConnection connection;
            if (!connection.open(port, Clock::now() + std::chrono::seconds(2))) return;
            long n = 0;
            while (Clock::now() < end && connection.get("/healthz", end + std::chrono::seconds(2)) == 200)
                ++n;
            nAnswered += n;
        });
    std::this_thread::sleep_until(start + duration / 2);
    whileRunning();
    for (std::thread& client : clients) client.join();
    return static_cast<double>(nAnswered) /
           std::chrono::duration<double>(Clock::now() - start).count();
}
