#ifndef PDULINK_BENCH_HTTPCANDIDATE_H
#define PDULINK_BENCH_HTTPCANDIDATE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// What every server of the HTTP front benchmark serves, whatever library it is built on:
//   GET /healthz  200, Content-Length, kHealthBody
//   GET /stream   200, chunked, text/event-stream; kStreamLine every tick until the client leaves
//   anything else 404
// and the same on a TLS port when the library does TLS itself. Each runs alone in a process of
// its own (`bench_http --serve=<name>`), so its threads and memory are its own.
namespace http_bench {

inline const std::string kHealthBody = R"({"status":"ok"})";
// The client counts '~' to count lines: no header or chunk size contains one.
inline const std::string kStreamLine = "data: ~\n\n";

// The deadlines the next step asks of pdulinkd's front; each server applies those its library
// can express (CCandidateCatalogue says which, and how).
constexpr std::chrono::seconds kHeaderDeadline(10);
constexpr std::chrono::seconds kIdleDeadline(30);
constexpr std::chrono::seconds kHandshakeDeadline(10);
constexpr int kBacklog = 4096;
// A tick's lines go out to this many streams at a time, with the server's other work between
// slices, in every server: written all in one turn of a loop, 2,000 of them hold a new
// connection's accept for up to tens of milliseconds (measured on each), which would measure
// the fan-out and not the library.
constexpr std::size_t kFanOutSlice = 64;

struct SServeSettings {
    int nLoops = 2;  // event-loop threads, each library's own notion of them
    std::chrono::milliseconds tick{500};
    // The memory a connection gets whole, for a library that takes it as a setting
    // (libmicrohttpd's pool, 32 KiB by default, which it touches whole): it bounds the head.
    std::size_t nConnectionMemory = 8192;
    std::string sCertFile;  // PEM; TLS is off when empty
    std::string sKeyFile;
};

}  // namespace http_bench

// One server under test, listening on 127.0.0.1 on ports the system picked, from construction
// until destruction. Built and destroyed by the main thread of its process; the library's own
// threads are started and joined inside.
class CHttpCandidate {
public:
    virtual ~CHttpCandidate() = default;
    virtual std::uint16_t port() const = 0;
    // 0 when the server has no TLS port.
    virtual std::uint16_t tlsPort() const = 0;
};

#endif
