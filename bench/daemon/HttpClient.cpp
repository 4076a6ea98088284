/*
 * Sends blocking HTTP requests with a bearer token over one persistent loopback session. get() and
 * post() differ only in the method and in which optional pointer they hand to send(), which does
 * the whole exchange and turns a Poco exception into status 0.
 */
#include "HttpClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>

CHttpClient::CHttpClient(int port, std::string token)
    : m_session(std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1",
                                                               static_cast<Poco::UInt16>(port))),
      m_sToken(std::move(token))
{
    m_session->setKeepAlive(true);
    m_session->setTimeout(Poco::Timespan(15, 0));
}

CHttpClient::~CHttpClient() = default;

int CHttpClient::get(const std::string& path, std::string* body)
{
    return send(Poco::Net::HTTPRequest::HTTP_GET, path, nullptr, body);
}

int CHttpClient::post(const std::string& path, const std::string& json)
{
    return send(Poco::Net::HTTPRequest::HTTP_POST, path, &json, nullptr);
}

int CHttpClient::send(const std::string& method, const std::string& path,
                      const std::string* json, std::string* body)
{
    try {
        Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Authorization", "Bearer " + m_sToken);
        if (json) {
            request.setContentType("application/json");
            request.setContentLength(static_cast<std::streamsize>(json->size()));
        }
        std::ostream& out = m_session->sendRequest(request);
        if (json) out << *json;
        Poco::Net::HTTPResponse response;
        std::istream& in = m_session->receiveResponse(response);
        if (body) {
            body->clear();
            Poco::StreamCopier::copyToString(in, *body);
        } else {
            // The body has to be read to its end even when nobody wants it: the session is reused,
            // and unread bytes would stand in front of the next response.
            Poco::NullOutputStream sink;
            Poco::StreamCopier::copyStream(in, sink);
        }
        return response.getStatus();
    } catch (const Poco::Exception&) {
        // Drops the connection, so that the next request opens a new one instead of carrying on in
        // a half-finished exchange.
        m_session->reset();
        return 0;
    }
}
