#ifndef PDULINKD_STATIC_HANDLER_H
#define PDULINKD_STATIC_HANDLER_H

#include <string>

#include <Poco/Net/HTTPRequestHandler.h>

#include "Route.h"

namespace pdulinkd {

// The dashboard's files: GET / is index.html, GET /<file> a regular file under the web root,
// /vendor/chart.min.js the system's Chart.js. No token (the page has none yet); no listing,
// and a path never leaves the root (segments are checked by SRoute, and the resolved file
// must still lie under the root's real path).
class CStaticHandler : public Poco::Net::HTTPRequestHandler {
public:
    CStaticHandler(std::string webRoot, std::string chartJs, SRoute route)
        : m_sWebRoot(std::move(webRoot)), m_sChartJs(std::move(chartJs)), m_route(std::move(route))
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

    static std::string contentType(const std::string& path);

private:
    // The file's real path, or "" when it is not a regular file under the root.
    std::string resolve() const;

    std::string m_sWebRoot;
    std::string m_sChartJs;
    SRoute m_route;
};

}  // namespace pdulinkd

#endif
