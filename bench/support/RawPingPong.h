#ifndef PDULINK_BENCH_RAWPINGPONG_H
#define PDULINK_BENCH_RAWPINGPONG_H

#include <memory>
#include <string>

#include "BenchDevice.h"

// The physical limit of a request on this loopback: a host that writes one command frame on a
// plain blocking TCP socket and reads the reply up to its line end, against the same device
// loop that answers the library. Nothing of the library is involved.
class CRawPingPong {
public:
    CRawPingPong();
    ~CRawPingPong();
    CRawPingPong(const CRawPingPong&) = delete;
    CRawPingPong& operator=(const CRawPingPong&) = delete;

    // One round trip of `frame`; false when the device did not answer.
    bool ping(const std::string& frame);

private:
    int m_fdHost = -1;
    std::unique_ptr<CBenchDevice> m_pDevice;
};

#endif
