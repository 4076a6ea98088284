#ifndef PDULINK_BENCH_REUSEPORTLISTENERS_H
#define PDULINK_BENCH_REUSEPORTLISTENERS_H

#include <cstdint>
#include <vector>

// n listening sockets on one port of 127.0.0.1 (SO_REUSEPORT), one for each event loop of a
// server whose library runs a loop per thread without sharing an acceptor (the raw floor,
// evhttp): the kernel spreads new connections over them. Non-blocking, close-on-exec, backlog
// kBacklog. The caller owns the descriptors.
class CReusePortListeners {
public:
    static std::vector<int> open(int n, std::uint16_t& port);
};

#endif
