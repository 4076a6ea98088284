#ifndef PDULINK_LOG_LOGQUEUE_H
#define PDULINK_LOG_LOGQUEUE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// One log record. It is made in the logging thread and copied by value into the queue and out
// of it; only the time and the message reach a written line, the rest travels along.
struct LOG_ST {
    std::string m_sLevel;     // the level's name, empty for a level outside the table
    std::string m_sFile;      // source file without extension, as the caller passed it
    std::string m_sFunction;
    std::int32_t m_nLine = 0;
    std::string m_sMessage;   // the formatted text, line breaks and all
    std::string m_sTime;      // local time of the record, "%Y-%m-%d %X"
    std::int32_t m_nPid = 0;
    std::thread::id m_idThread;
};

// The records that wait for the writer thread, oldest first. Producers push, the writer thread
// pops; both sides may read the length and the pop count without taking the lock.
class CLogQueue {
public:
    void push(LOG_ST record);
    // Takes the oldest record off; false when the queue is empty.
    bool pop(LOG_ST& record);
    std::size_t size() const { return m_nSize.load(); }
    bool empty() const { return size() == 0; }
    // How many records the writer has taken off so far: lets a producer tell a writer that is
    // slow from one that has stopped making progress.
    std::uint64_t popped() const { return m_nPopped.load(); }

private:
    std::mutex m_muQueue;
    std::deque<LOG_ST> m_dqRecords;
    std::atomic<std::size_t> m_nSize{0};
    std::atomic<std::uint64_t> m_nPopped{0};
};

#endif
