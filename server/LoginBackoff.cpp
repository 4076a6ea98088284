/*
 * Counts refusals per source under one mutex and turns the count into a capped, doubling delay.
 */
#include "LoginBackoff.h"

CLoginBackoff::ms CLoginBackoff::refused(const std::string& source, Clock::time_point now,
                                         ms first, ms ceiling, ms forget)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mapSources.size() > nPruneAbove) {
        for (auto it = m_mapSources.begin(); it != m_mapSources.end();)
            it = now - it->second.last > forget ? m_mapSources.erase(it) : std::next(it);
    }
    Record& record = m_mapSources[source];
    if (record.nRefusals > 0 && now - record.last > forget) record.nRefusals = 0;
    record.last = now;
    ms delay = first;
    // With first at 250 ms and ceiling at 30000 ms, the eighth refusal doubles seven times to
    // 32000 and returns 30000.
    for (int i = 0; i < record.nRefusals && delay < ceiling; ++i) delay *= 2;
    if (record.nRefusals < 64) ++record.nRefusals;
    return delay < ceiling ? delay : ceiling;
}
