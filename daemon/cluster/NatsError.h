#ifndef PDULINKD_CLUSTER_NATSERROR_H
#define PDULINKD_CLUSTER_NATSERROR_H

#include <nats/nats.h>

#include <stdexcept>
#include <string>

namespace pdulinkd {

// A failed libnats call inside the cluster layer. The layer throws it; the daemon's one guard
// turns it into a result. The text names the operation and libnats's own status text, never a
// payload (payloads may carry a device's login data).
class CNatsError : public std::runtime_error {
public:
    CNatsError(const std::string& sWhat, natsStatus status);
    natsStatus Status() const { return m_status; }

private:
    natsStatus m_status;
};

// Throws CNatsError unless status is NATS_OK.
void NatsCheck(natsStatus status, const char* sWhat);

}  // namespace pdulinkd

#endif
