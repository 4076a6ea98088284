#include "MhdHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

MHD_Response* staticResponse(const std::string& body, const char* contentType)
{
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT);
    if (contentType) MHD_add_response_header(response, "Content-Type", contentType);
    return response;
}

unsigned int seconds(std::chrono::seconds s) { return static_cast<unsigned int>(s.count()); }
}  // namespace

CMhdHttpServer::CMhdHttpServer(const http_bench::SServeSettings& settings)
    : m_settings(settings)
{
    static const std::string sEmpty;
    m_pHealth = staticResponse(http_bench::kHealthBody, "application/json");
    m_pNotFound = staticResponse(sEmpty, nullptr);
    m_ticker = std::thread(&CMhdHttpServer::runTicker, this);
    m_pDaemon = startDaemon(false, m_nPort);
    if (!settings.sCertFile.empty() && MHD_is_feature_supported(MHD_FEATURE_TLS) == MHD_YES) {
        m_sCert = readFile(settings.sCertFile);
        m_sKey = readFile(settings.sKeyFile);
        m_pTlsDaemon = startDaemon(true, m_nTlsPort);
    }
}

CMhdHttpServer::~CMhdHttpServer()
{
    {
        // The library must not be stopped with a connection suspended.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
        for (Stream* stream : m_streams)
            if (stream->bSuspended) {
                stream->bSuspended = false;
                MHD_resume_connection(stream->pConnection);
            }
    }
    m_tickerWake.notify_all();
    m_ticker.join();
    if (m_pTlsDaemon) MHD_stop_daemon(m_pTlsDaemon);
    MHD_stop_daemon(m_pDaemon);
    MHD_destroy_response(m_pNotFound);
    MHD_destroy_response(m_pHealth);
}

MHD_Daemon* CMhdHttpServer::startDaemon(bool bTls, std::uint16_t& port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    unsigned int flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    if (bTls) flags |= MHD_USE_TLS;
    MHD_OptionItem tls[] = {
        {bTls ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END, 0, const_cast<char*>(m_sKey.c_str())},
        {bTls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, const_cast<char*>(m_sCert.c_str())},
        {MHD_OPTION_END, 0, nullptr}};
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &CMhdHttpServer::onRequest, this, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&address), MHD_OPTION_THREAD_POOL_SIZE,
        static_cast<unsigned int>(m_settings.nLoops), MHD_OPTION_CONNECTION_LIMIT, 60000U,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, m_settings.nConnectionMemory,
        MHD_OPTION_CONNECTION_TIMEOUT, seconds(http_bench::kIdleDeadline),
        MHD_OPTION_LISTEN_BACKLOG_SIZE, static_cast<unsigned int>(http_bench::kBacklog),
        MHD_OPTION_NOTIFY_CONNECTION, &CMhdHttpServer::onConnection, this, MHD_OPTION_ARRAY, tls,
        MHD_OPTION_END);
    if (!daemon) throw std::runtime_error("libmicrohttpd did not start");
    port = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
    return daemon;
}

void CMhdHttpServer::runTicker()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_tickerWake.wait_for(lock, m_settings.tick, [this] { return m_bStopping; })) {
        std::vector<Stream*> due(m_streams.begin(), m_streams.end());
        for (Stream* stream : due) stream->bLineDue = true;
        // Resumed a slice at a time, the lock let go between slices: the daemons take the
        // resumed connections in their next turn, with new connections beside them.
        for (std::size_t first = 0; first < due.size() && !m_bStopping;
             first += http_bench::kFanOutSlice) {
            const std::size_t end = std::min(first + http_bench::kFanOutSlice, due.size());
            for (std::size_t i = first; i < end; ++i) {
                Stream* stream = due[i];
                if (m_streams.count(stream) == 0 || !stream->bSuspended) continue;
                stream->bSuspended = false;
                MHD_resume_connection(stream->pConnection);
            }
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            lock.lock();
        }
    }
}

MHD_Result CMhdHttpServer::onRequest(void* cls, MHD_Connection* connection, const char* url,
                                     const char*, const char*, const char*, size_t* uploadSize,
                                     void** requestState)
{
    static int nHeadSeen;
    auto* self = static_cast<CMhdHttpServer*>(cls);
    if (!*requestState) {
        // The head is in: from now on the connection is a client's, with the idle deadline.
        // The answer waits for the library's next call, once the request is read whole: one
        // queued earlier makes it close the connection after the answer.
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                                  seconds(http_bench::kIdleDeadline));
        *requestState = &nHeadSeen;
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        *uploadSize = 0;  // a body no route takes: read and dropped
        return MHD_YES;
    }
    if (std::strcmp(url, "/healthz") == 0)
        return MHD_queue_response(connection, MHD_HTTP_OK, self->m_pHealth);
    if (std::strcmp(url, "/stream") != 0)
        return MHD_queue_response(connection, MHD_HTTP_NOT_FOUND, self->m_pNotFound);
    auto* stream = new Stream{self, connection, false, false};
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_streams.insert(stream);
    }
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 256, &CMhdHttpServer::readStream, stream, &CMhdHttpServer::freeStream);
    MHD_add_response_header(response, "Content-Type", "text/event-stream");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

void CMhdHttpServer::onConnection(void*, MHD_Connection* connection, void**,
                                  MHD_ConnectionNotificationCode code)
{
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                                  seconds(http_bench::kHeaderDeadline));
}

ssize_t CMhdHttpServer::readStream(void* cls, std::uint64_t, char* buf, size_t max)
{
    auto* stream = static_cast<Stream*>(cls);
    std::lock_guard<std::mutex> lock(stream->pOwner->m_mutex);
    if (stream->pOwner->m_bStopping) return MHD_CONTENT_READER_END_OF_STREAM;
    if (!stream->bLineDue || max < http_bench::kStreamLine.size()) {
        stream->bSuspended = true;
        MHD_suspend_connection(stream->pConnection);
        return 0;
    }
    stream->bLineDue = false;
    std::memcpy(buf, http_bench::kStreamLine.data(), http_bench::kStreamLine.size());
    return static_cast<ssize_t>(http_bench::kStreamLine.size());
}

void CMhdHttpServer::freeStream(void* cls)
{
    auto* stream = static_cast<Stream*>(cls);
    {
        std::lock_guard<std::mutex> lock(stream->pOwner->m_mutex);
        stream->pOwner->m_streams.erase(stream);
    }
    delete stream;
}
