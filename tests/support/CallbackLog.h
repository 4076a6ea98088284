#ifndef PDULINK_TESTS_CALLBACKLOG_H
#define PDULINK_TESTS_CALLBACKLOG_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// What a host callback received, call by call, for tests that wait for the library's device
// threads. Host callbacks are plain function pointers: a test keeps one log per callback kind
// and a free function that records into it.
class CCallbackLog {
public:
    struct Call {
        std::string sId;
        std::string sText;  // copied up to the NUL
        int nLength;
    };

    // Device thread: one call of the callback.
    void record(const char* id, const char* text, int length);
    // Waits until at least n calls arrived or the timeout passed; returns every call so far.
    std::vector<Call> waitFor(std::size_t n,
                              std::chrono::milliseconds timeout = std::chrono::seconds(3));
    std::vector<Call> calls();
    void clear();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Call> m_vecCalls;
};

#endif
