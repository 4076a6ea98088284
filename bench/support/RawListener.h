#ifndef PDULINK_BENCH_RAWLISTENER_H
#define PDULINK_BENCH_RAWLISTENER_H

#include <cstdint>

// The listening socket of the raw baseline servers: 127.0.0.1, a port the system picks, the
// library's backlog, close-on-exec so the swarm child does not inherit it.
class CRawListener {
public:
    // Returns the descriptor and stores the port; throws when the socket cannot be opened.
    static int open(std::uint16_t& port, bool bNonBlocking);
};

#endif
