#ifndef PDULINKD_HTTP_REPLY_H
#define PDULINKD_HTTP_REPLY_H

#include <string>

#include <json/value.h>

namespace Poco::Net {
class HTTPServerResponse;
}

namespace pdulinkd {

struct SModelError;

// The one way answers leave the API: JSON bodies, and errors shaped
// {"error":{"code":"...","message":"..."}} with the status their code stands for.
class CHttpReply {
public:
    static void json(Poco::Net::HTTPServerResponse& response, int status, const Json::Value& body);
    static void error(Poco::Net::HTTPServerResponse& response, int status, const std::string& code,
                      const std::string& message);
    // A model error, with the status of its code.
    static void error(Poco::Net::HTTPServerResponse& response, const SModelError& error);
    // 504: a device command that ended unconfirmed, with whether it was sent:
    //   {"error":{"code":"timeout","message":"...","sent":false}}
    // sent false: it never reached the device; true: it did, and the device may have acted.
    static void timeout(Poco::Net::HTTPServerResponse& response, const std::string& message,
                        bool sent);
    static int statusOf(const std::string& code);
};

}  // namespace pdulinkd

#endif
