#ifndef PDUCTL_SERVERCLIENT_H
#define PDUCTL_SERVERCLIENT_H

#include <memory>
#include <string>

#include <json/value.h>

namespace Poco::Net {
class HTTPClientSession;
}

// A running pdulinkd's API over one kept-alive HTTP or HTTPS connection. The token goes in
// the Authorization header of each request and nowhere else.
class CServerClient {
public:
    struct SReply {
        int status = 0;  // 0: the request could not be made (error says why)
        Json::Value body;
        std::string location;
        std::string error;

        bool ok() const { return status >= 200 && status < 300; }
        // "503 offline: device dev-1 is offline", or the transport's error.
        std::string describe() const;
    };

    // False with a message when the URL is not http:// or https://host[:port].
    bool open(const std::string& url, const std::string& token, std::string& error);
    CServerClient();
    ~CServerClient();

    SReply get(const std::string& path);
    SReply post(const std::string& path, const Json::Value& body);

    // A path segment with everything but unreserved characters percent-encoded.
    static std::string segment(const std::string& text);

private:
    SReply send(const std::string& method, const std::string& path, const std::string* body);

    std::unique_ptr<Poco::Net::HTTPClientSession> m_session;
    std::string m_sToken;
};

#endif
