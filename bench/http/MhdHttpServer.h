#ifndef PDULINK_BENCH_MHDHTTPSERVER_H
#define PDULINK_BENCH_MHDHTTPSERVER_H

#include <microhttpd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "HttpCandidate.h"

// libmicrohttpd in its epoll mode with a pool of nLoops internal threads per daemon: one daemon
// for HTTP and one for HTTPS (GnuTLS), as the library takes TLS per daemon. A stream is a
// response read from a callback that suspends its connection while it has nothing to send; a
// ticker thread (standing in for pdulinkd's event hub) marks a line due on every stream and
// resumes those suspended, kFanOutSlice at a time. Deadlines are the library's inactivity timeout: 10 s from the
// connection's start until its first request head is in, 30 s from then on.
class CMhdHttpServer : public CHttpCandidate {
public:
    explicit CMhdHttpServer(const http_bench::SServeSettings& settings);
    ~CMhdHttpServer() override;

    std::uint16_t port() const override { return m_nPort; }
    std::uint16_t tlsPort() const override { return m_nTlsPort; }

private:
    // One open stream; created by onRequest, freed by the response's free callback.
    struct Stream {
        CMhdHttpServer* pOwner = nullptr;
        MHD_Connection* pConnection = nullptr;
        bool bSuspended = false;  // called with m_mutex held
        bool bLineDue = false;    // called with m_mutex held
    };

    MHD_Daemon* startDaemon(bool bTls, std::uint16_t& port);
    void runTicker();

    // Library callbacks, on the daemons' threads.
    static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url,
                                const char* method, const char* version, const char* upload,
                                size_t* uploadSize, void** requestState);
    static void onConnection(void* cls, MHD_Connection* connection, void** socketState,
                             MHD_ConnectionNotificationCode code);
    static ssize_t readStream(void* cls, std::uint64_t pos, char* buf, size_t max);
    static void freeStream(void* cls);

    const http_bench::SServeSettings m_settings;
    std::string m_sCert;  // PEM text: the TLS daemon keeps pointers into them
    std::string m_sKey;
    MHD_Response* m_pHealth = nullptr;  // shared by every /healthz answer
    MHD_Response* m_pNotFound = nullptr;
    std::mutex m_mutex;
    std::set<Stream*> m_streams;  // m_mutex
    bool m_bStopping = false;     // m_mutex
    std::condition_variable m_tickerWake;
    std::thread m_ticker;
    MHD_Daemon* m_pDaemon = nullptr;
    MHD_Daemon* m_pTlsDaemon = nullptr;
    std::uint16_t m_nPort = 0;
    std::uint16_t m_nTlsPort = 0;
};

#endif
