#ifndef PDULINK_BENCH_HTTPCONNECTION_H
#define PDULINK_BENCH_HTTPCONNECTION_H

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <string>

// One client connection to a server of the benchmark on 127.0.0.1, plain or TLS, for one
// thread: GET requests one after another on it, each answer read whole (Content-Length). Every
// step has the caller's deadline; nothing waits past it. Closes with a reset, so the many short
// connections of a run leave no TIME_WAIT behind.
class CHttpConnection {
public:
    using Clock = std::chrono::steady_clock;

    // tls: a client context (certificates not verified), or null for plain HTTP.
    explicit CHttpConnection(SSL_CTX* tls = nullptr) : m_pTls(tls) {}
    ~CHttpConnection();
    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;

    // Connects (and shakes hands); false when that did not finish by the deadline.
    bool open(std::uint16_t port, Clock::time_point deadline);
    // The answer's status, or 0 when there was none by the deadline.
    int get(const std::string& path, Clock::time_point deadline);

private:
    bool wait(short events, Clock::time_point deadline) const;
    bool handshake(Clock::time_point deadline);
    bool sendAll(const std::string& bytes, Clock::time_point deadline);
    // Appends what arrives to m_sIn; false at the end of the connection or the deadline.
    bool receive(Clock::time_point deadline);
    // Waits out a TLS call that returned rc; false when it failed.
    bool retryTls(int rc, Clock::time_point deadline);

    SSL_CTX* m_pTls;
    SSL* m_pSsl = nullptr;
    int m_fd = -1;
    std::string m_sIn;
};

#endif
