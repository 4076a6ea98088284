/*
 * Answers land in the inherited status and headers and in a string stream; replay copies them to a
 * real response and leaves this one unchanged, so it can run repeatedly.
 */
#include "CapturedResponse.h"

#include <Poco/Exception.h>

namespace pdulinkd {

std::ostream& CCapturedResponse::send()
{
    // True from here on, even when the caller writes no body to the stream.
    m_bSent = true;
    return m_body;
}

// The power handlers never send files; a handler that tried would be answered 500.
void CCapturedResponse::sendFile(const std::string&, const std::string&)
{
    throw Poco::NotImplementedException("a captured response takes no file");
}

void CCapturedResponse::sendBuffer(const void* pBuffer, std::size_t length)
{
    m_bSent = true;
    m_body.write(static_cast<const char*>(pBuffer), static_cast<std::streamsize>(length));
}

void CCapturedResponse::redirect(const std::string& uri, HTTPStatus status)
{
    setStatus(status);
    set("Location", uri);
    m_bSent = true;
}

void CCapturedResponse::requireAuthentication(const std::string& realm)
{
    setStatus(HTTP_UNAUTHORIZED);
    set("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
    m_bSent = true;
}

void CCapturedResponse::replay(Poco::Net::HTTPServerResponse& response) const
{
    response.setStatus(getStatus());
    // A header already on the real response is overwritten when the names match and kept
    // otherwise.
    for (const auto& [name, value] : *this) response.set(name, value);
    const std::string text = m_body.str();
    response.sendBuffer(text.data(), text.size());
}

}  // namespace pdulinkd
