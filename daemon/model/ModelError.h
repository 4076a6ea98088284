#ifndef PDULINKD_MODEL_ERROR_H
#define PDULINKD_MODEL_ERROR_H

#include <string>

namespace pdulinkd {

// A refusal or failure of a model operation. The code is what a client branches on; the HTTP
// layer maps it to a status (not_found 404, offline 503, timeout 504, busy 429, protected 409,
// forbidden 403, bad_request 400, conflict 409, error 500). Messages never carry a secret.
struct SModelError {
    std::string code;
    std::string message;
    bool ok() const { return code.empty(); }
};

}  // namespace pdulinkd

#endif
