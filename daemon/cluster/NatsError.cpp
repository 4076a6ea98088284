/*
 * Turns any libnats status other than NATS_OK into an exception that keeps the code beside its
 * text.
 */
#include "NatsError.h"

namespace pdulinkd {

CNatsError::CNatsError(const std::string& sWhat, natsStatus status)
    : std::runtime_error(sWhat + ": " + natsStatus_GetText(status)), m_status(status)
{
}

void NatsCheck(natsStatus status, const char* sWhat)
{
    if (status != NATS_OK) throw CNatsError(sWhat, status);
}

}  // namespace pdulinkd
