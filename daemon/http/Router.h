#ifndef PDULINKD_ROUTER_H
#define PDULINKD_ROUTER_H

#include <functional>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include "ApiContext.h"
#include "Route.h"

namespace pdulinkd {

// Picks the handler of each request from its path and method; a wrong method gets 405 with
// Allow, an unknown /api path 404, a path segment no identifier may hold 400. Routes added
// with add() (the cluster's, before the servers start) are looked at first.
class CRouter : public Poco::Net::HTTPRequestHandlerFactory {
public:
    using Factory = std::function<Poco::Net::HTTPRequestHandler*(const SRoute&)>;

    explicit CRouter(SApiContext& context) : m_context(context) { addBuiltIn(); }

    // pattern: segments, "*" for any one; methods: "GET" or "GET, POST".
    void add(std::vector<std::string> pattern, std::string methods, Factory factory);

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;

private:
    struct SEntry {
        std::vector<std::string> pattern;
        std::string methods;
        Factory factory;
    };

    void addBuiltIn();
    Poco::Net::HTTPRequestHandler* api(const SRoute& route, const std::string& method);

    SApiContext& m_context;
    std::vector<SEntry> m_extra;
    std::vector<SEntry> m_builtIn;
};

}  // namespace pdulinkd

#endif
