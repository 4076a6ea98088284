#ifndef PDULINK_BENCH_EVHTTPLOOP_H
#define PDULINK_BENCH_EVHTTPLOOP_H

#include <openssl/ssl.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

struct event;
struct event_base;
struct evbuffer;
struct evhttp;
struct evhttp_connection;
struct evhttp_request;
struct bufferevent;

// One loop of CEvhttpServer: an event_base on a thread of its own with an evhttp for HTTP and,
// given a TLS context, one for HTTPS (bufferevent_openssl), each on its own listening socket of
// the shared ports. A stream is a reply started and never ended; a timer on the loop sends each
// open stream a chunk every tick, kFanOutSlice streams per turn of the loop (a zero timeout
// carries the rest to the next turn, after its I/O). The library's one deadline is its connection timeout, an
// inactivity timeout (30 s) for headers, idle keep-alive and handshakes alike.
//
// Owned by CEvhttpServer; everything below is touched by the loop thread only, except the
// wake descriptor the destructor writes to.
class CEvhttpLoop {
public:
    // Takes the listening descriptors over; tlsFd is -1 and tls null without TLS.
    CEvhttpLoop(int plainFd, int tlsFd, SSL_CTX* tls, std::chrono::milliseconds tick);
    ~CEvhttpLoop();
    CEvhttpLoop(const CEvhttpLoop&) = delete;
    CEvhttpLoop& operator=(const CEvhttpLoop&) = delete;

private:
    static evhttp* serve(event_base* base, int fd, CEvhttpLoop* loop);
    static void onRequest(evhttp_request* request, void* loop);
    static void onTick(int, short, void* loop);
    static void onSlice(int, short, void* loop);
    static void onWake(int, short, void* base);
    static void onStreamClosed(evhttp_connection* connection, void* loop);
    static bufferevent* newTlsConnection(event_base* base, void* tls);

    void startStream(evhttp_request* request);

    event_base* m_pBase = nullptr;
    evhttp* m_pHttp = nullptr;
    evhttp* m_pHttps = nullptr;
    event* m_pTick = nullptr;
    event* m_pSlice = nullptr;
    event* m_pWake = nullptr;
    int m_nWake = -1;
    evbuffer* m_pLine = nullptr;  // scratch for one chunk
    std::map<evhttp_connection*, evhttp_request*> m_streams;
    std::vector<evhttp_connection*> m_vDue;  // streams still owed this tick's line
    std::thread m_thread;
};

#endif
