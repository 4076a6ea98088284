#ifndef PDULINKD_STORE_ERROR_H
#define PDULINKD_STORE_ERROR_H

#include <stdexcept>

namespace pdulinkd {

// What the state database said when it refused: SQLite's own message, never a secret (the
// database holds token names only).
class CStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace pdulinkd

#endif
