/*
 * Opens one listener per loop on a shared port and gives each loop its own descriptor.
 */
#include "RawHttpServer.h"

#include "ReusePortListeners.h"

CRawHttpServer::CRawHttpServer(const http_bench::SServeSettings& settings)
{
    for (int fd : CReusePortListeners::open(settings.nLoops, m_nPort))
        m_vLoops.push_back(std::make_unique<CRawHttpLoop>(fd, settings.tick));
}
