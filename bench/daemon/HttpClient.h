#ifndef PDULINK_BENCH_HTTPCLIENT_H
#define PDULINK_BENCH_HTTPCLIENT_H

#include <memory>
#include <string>

namespace Poco::Net {
class HTTPClientSession;
}

// One kept-alive connection to pdulinkd on 127.0.0.1, for one thread.
class CHttpClient {
public:
    CHttpClient(int port, std::string token);
    ~CHttpClient();

    // The status (0 when the request failed); the body into *body when given.
    int get(const std::string& path, std::string* body = nullptr);
    int post(const std::string& path, const std::string& json);

private:
    int send(const std::string& method, const std::string& path, const std::string* json,
             std::string* body);

    std::unique_ptr<Poco::Net::HTTPClientSession> m_session;
    std::string m_sToken;
};

#endif
