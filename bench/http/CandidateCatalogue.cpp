#include "CandidateCatalogue.h"

#include <Poco/Environment.h>
#include <openssl/opensslv.h>

#include "PocoHttpServer.h"
#include "RawHttpServer.h"
#ifdef PDULINK_BENCH_WITH_MHD
#include "MhdHttpServer.h"
#endif
#ifdef PDULINK_BENCH_WITH_BEAST
#include <boost/version.hpp>

#include "BeastHttpServer.h"
#endif
#ifdef PDULINK_BENCH_WITH_EVHTTP
#include <event2/event.h>

#include "EvhttpServer.h"
#endif

namespace {
template <class Server>
std::function<std::unique_ptr<CHttpCandidate>(const http_bench::SServeSettings&)> maker()
{
    return [](const http_bench::SServeSettings& settings) {
        return std::make_unique<Server>(settings);
    };
}

std::string pocoVersion()
{
    const unsigned int v = Poco::Environment::libraryVersion();
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xff) + "." +
           std::to_string((v >> 8) & 0xff);
}

const std::string sOpenSsl = "OpenSSL " + std::to_string(OPENSSL_VERSION_MAJOR) + "." +
                             std::to_string(OPENSSL_VERSION_MINOR);

std::vector<SCandidateInfo> catalogue()
{
    std::vector<SCandidateInfo> all;
    all.push_back({"raw", "raw epoll (floor)", "N epoll threads", "none",
                   "none", maker<CRawHttpServer>()});
    all.push_back({"poco", "Poco HTTPServer " + pocoVersion() + " (today)",
                   "a thread per connection, 8..512, 1024 queued", sOpenSsl,
                   "inactivity only: 30 s socket timeout, 60 s keep-alive",
                   maker<CPocoHttpServer>()});
#ifdef PDULINK_BENCH_WITH_MHD
    all.push_back({"mhd", std::string("libmicrohttpd ") + MHD_get_version(),
                   "epoll, a pool of N threads per daemon (HTTP, HTTPS); a fixed memory pool per connection",
                   MHD_is_feature_supported(MHD_FEATURE_TLS) == MHD_YES ? "GnuTLS" : "none",
                   "inactivity, per connection: 10 s to the first head, then 30 s",
                   maker<CMhdHttpServer>()});
#endif
#ifdef PDULINK_BENCH_WITH_BEAST
    all.push_back({"beast",
                   "Boost.Beast/Asio " + std::to_string(BOOST_VERSION / 100000) + "." +
                       std::to_string(BOOST_VERSION / 100 % 1000),
                   "one io_context, N threads, a strand per connection", sOpenSsl,
                   "whole-operation: handshake 10 s, head 10 s, idle 30 s",
                   maker<CBeastHttpServer>()});
#endif
#ifdef PDULINK_BENCH_WITH_EVHTTP
    all.push_back({"evhttp", std::string("libevent evhttp ") + event_get_version(),
                   "N event_base threads, a listener each", sOpenSsl,
                   "inactivity only, one per server: 30 s", maker<CEvhttpServer>()});
#endif
    return all;
}
}  // namespace

const std::vector<SCandidateInfo>& CCandidateCatalogue::built()
{
    static const std::vector<SCandidateInfo> all = catalogue();
    return all;
}

std::vector<std::string> CCandidateCatalogue::skipped()
{
    std::vector<std::string> reasons;
#ifndef PDULINK_BENCH_WITH_MHD
    reasons.push_back("libmicrohttpd: libmicrohttpd-dev was missing when the build was configured");
#endif
#ifndef PDULINK_BENCH_WITH_BEAST
    reasons.push_back("Boost.Beast: libboost-dev (1.70 or later) was missing when the build was "
                      "configured");
#endif
#ifndef PDULINK_BENCH_WITH_EVHTTP
    reasons.push_back("evhttp: libevent-dev was missing when the build was configured");
#endif
    return reasons;
}

const SCandidateInfo* CCandidateCatalogue::find(const std::string& name)
{
    for (const SCandidateInfo& info : built())
        if (info.sName == name) return &info;
    return nullptr;
}
