#include "EvhttpServer.h"

#include <stdexcept>

#include "ReusePortListeners.h"

namespace {
SSL_CTX* tlsContext(const http_bench::SServeSettings& settings)
{
    SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(tls, settings.sCertFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, settings.sKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(tls);
        throw std::runtime_error("evhttp: cannot load the certificate");
    }
    return tls;
}
}  // namespace

CEvhttpServer::CEvhttpServer(const http_bench::SServeSettings& settings)
{
    std::vector<int> plain = CReusePortListeners::open(settings.nLoops, m_nPort);
    std::vector<int> tls(plain.size(), -1);
    if (!settings.sCertFile.empty()) {
        m_pTls = tlsContext(settings);
        tls = CReusePortListeners::open(settings.nLoops, m_nTlsPort);
    }
    for (std::size_t i = 0; i < plain.size(); ++i)
        m_vLoops.push_back(std::make_unique<CEvhttpLoop>(plain[i], tls[i], m_pTls, settings.tick));
}

CEvhttpServer::~CEvhttpServer()
{
    m_vLoops.clear();
    if (m_pTls) SSL_CTX_free(m_pTls);
}
