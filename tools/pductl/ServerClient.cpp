/*
 * Sends JSON requests over one reusable session and turns each answer into an SReply. open() must
 * have succeeded before get() or post(), because send() uses the session without checking that it
 * exists. Poco exceptions during an exchange do not reach the caller; they become a reply with
 * status 0 and an error text.
 */
#include "ServerClient.h"

#include <sstream>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include "JsonText.h"

std::string CServerClient::SReply::describe() const
{
    if (status == 0) return error;
    const Json::Value& e = body["error"];
    if (e.isObject())
        return std::to_string(status) + " " + e["code"].asString() + ": " + e["message"].asString();
    return "HTTP " + std::to_string(status);
}

// Defined here because the header only forward-declares the session class, and destroying the
// unique_ptr needs the complete type.
CServerClient::CServerClient() = default;
CServerClient::~CServerClient() = default;

bool CServerClient::open(const std::string& url, const std::string& token, std::string& error)
{
    Poco::URI uri;
    try {
        uri = Poco::URI(url);
    } catch (const Poco::Exception& e) {
        error = "--server: " + e.message();
        return false;
    }
    if ((uri.getScheme() != "http" && uri.getScheme() != "https") || uri.getHost().empty()) {
        error = "--server wants http://HOST:PORT or https://HOST:PORT";
        return false;
    }
    if (uri.getScheme() == "https") {
        Poco::Net::initializeSSL();
        // Certificates are checked against the system's CAs.
        Poco::Net::Context::Ptr context = new Poco::Net::Context(
            Poco::Net::Context::TLS_CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_RELAXED, 9,
            true);
        // Only host and port are taken from the URL; a path in it is ignored. Without a port Poco
        // supplies the scheme's usual one, 443 here and 80 below.
        m_session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort(),
                                                                    context);
    } else {
        m_session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
    }
    m_session->setTimeout(Poco::Timespan(15, 0));
    m_session->setKeepAlive(true);
    m_sToken = token;
    return true;
}

CServerClient::SReply CServerClient::get(const std::string& path)
{
    return send(Poco::Net::HTTPRequest::HTTP_GET, path, nullptr);
}

CServerClient::SReply CServerClient::post(const std::string& path, const Json::Value& body)
{
    std::string text = JsonText::compact(body);
    return send(Poco::Net::HTTPRequest::HTTP_POST, path, &text);
}

CServerClient::SReply CServerClient::send(const std::string& method, const std::string& path,
                                          const std::string* body)
{
    SReply reply;
    try {
        Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
        if (!m_sToken.empty()) request.set("Authorization", "Bearer " + m_sToken);
        if (body) {
            request.setContentType("application/json");
            // The headers go out with sendRequest, so type and length must be set before it. For a
            // GET the body is null and neither is set.
            request.setContentLength(static_cast<std::streamsize>(body->size()));
        }
        std::ostream& out = m_session->sendRequest(request);
        if (body) out << *body;
        Poco::Net::HTTPResponse response;
        std::istream& in = m_session->receiveResponse(response);
        std::string text;
        // The body is read to its end because the kept-alive connection can carry the next request
        // only after that.
        Poco::StreamCopier::copyToString(in, text);
        // Set only after the exchange: an exception from sending or receiving leaves 0, which
        // callers take as "not reached".
        reply.status = response.getStatus();
        reply.location = response.get("Location", "");
        reply.body = JsonText::parse(text);
    } catch (const Poco::Exception& e) {
        // Drops the connection, so the next request starts on a new one and not in the middle of a
        // broken exchange.
        m_session->reset();
        reply.error = "cannot reach the server: " + e.displayText();
    }
    return reply;
}

std::string CServerClient::segment(const std::string& text)
{
    std::string out;
    // "%" is in the list so that a literal one is not read as an escape: "a/b%" becomes
    // "a%2Fb%25".
    Poco::URI::encode(text, "/?#[]@!$&'()*+,;=%", out);
    return out;
}
