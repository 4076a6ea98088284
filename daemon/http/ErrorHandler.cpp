#include "ErrorHandler.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "HttpReply.h"

namespace pdulinkd {

void CErrorHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                  Poco::Net::HTTPServerResponse& response)
{
    // The body of a refused request is left unread; the connection is not reused.
    if (request.hasContentLength() || request.getChunkedTransferEncoding()) response.setKeepAlive(false);
    if (!m_sAllow.empty()) response.set("Allow", m_sAllow);
    CHttpReply::error(response, m_nStatus, m_sCode, m_sMessage);
}

}  // namespace pdulinkd
