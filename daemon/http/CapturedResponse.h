#ifndef PDULINKD_CAPTURED_RESPONSE_H
#define PDULINKD_CAPTURED_RESPONSE_H

#include <sstream>
#include <string>

#include <Poco/Net/HTTPServerResponse.h>

namespace pdulinkd {

// A response a handler writes into memory instead of onto the connection, so that its status,
// Location and body can be kept (for an Idempotency-Key's retries) and then sent for real.
class CCapturedResponse : public Poco::Net::HTTPServerResponse {
public:
    void sendContinue() override {}
    std::ostream& send() override;
    void sendFile(const std::string& path, const std::string& mediaType) override;
    void sendBuffer(const void* pBuffer, std::size_t length) override;
    void redirect(const std::string& uri, HTTPStatus status) override;
    void requireAuthentication(const std::string& realm) override;
    bool sent() const override { return m_bSent; }

    std::string body() const { return m_body.str(); }
    // Status, headers and body onto the real response.
    void replay(Poco::Net::HTTPServerResponse& response) const;

private:
    std::ostringstream m_body;
    bool m_bSent = false;
};

}  // namespace pdulinkd

#endif
