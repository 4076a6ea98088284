#ifndef PDULINK_SERVER_LOGINBACKOFF_H
#define PDULINK_SERVER_LOGINBACKOFF_H

#include <chrono>
#include <map>
#include <mutex>
#include <string>

// How long a refused login's connection is held before it is closed, per source address: the
// first delay, doubled for every further refusal up to a ceiling, and forgotten once the source
// has been quiet for a while. A guesser gets one guess per connection and ever fewer
// connections per second; a device with a wrong password is told soon. Any thread; owned by the
// listener, so a restart does not forgive a guesser.
class CLoginBackoff {
public:
    using Clock = std::chrono::steady_clock;
    using ms = std::chrono::milliseconds;

    // One more refusal from source: the delay before its connection closes.
    ms refused(const std::string& source, Clock::time_point now, ms first, ms ceiling,
               ms forget);

private:
    struct Record {
        int nRefusals = 0;
        Clock::time_point last;
    };
    static constexpr std::size_t nPruneAbove = 4096;

    std::mutex m_mutex;
    std::map<std::string, Record> m_mapSources;  // guarded by m_mutex
};

#endif
