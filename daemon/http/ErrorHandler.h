/*
 * Holds a status, code, message and optional Allow value, all given at construction, and answers
 * whatever request it is handed with them, without looking at the path or method.
 */
#ifndef PDULINKD_ERROR_HANDLER_H
#define PDULINKD_ERROR_HANDLER_H

#include <string>

#include <Poco/Net/HTTPRequestHandler.h>

namespace pdulinkd {

// Answers with one error: unknown paths (404), wrong methods (405 with Allow), bad
// identifiers (400).
class CErrorHandler : public Poco::Net::HTTPRequestHandler {
public:
    CErrorHandler(int status, std::string code, std::string message, std::string allow = "")
        : m_nStatus(status), m_sCode(std::move(code)), m_sMessage(std::move(message)),
          m_sAllow(std::move(allow))
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    int m_nStatus;
    std::string m_sCode;
    std::string m_sMessage;
    // Empty, the default, means this handler sets no Allow header.
    std::string m_sAllow;
};

}  // namespace pdulinkd

#endif
