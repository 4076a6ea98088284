#ifndef PDULINKD_DEVICE_ID_H
#define PDULINKD_DEVICE_ID_H

#include <string>

namespace pdulinkd {

// Identifiers the daemon takes from URLs and from its config, held to the library's own login
// rule (pdu_check_id), so that every device the library lists can be asked for by name and no
// name is taken that no device could log in with. PDU_OK, or the code of the rule the
// identifier breaks; pdu_strerror(code) names the rule. A NUL byte, which a C string cannot
// carry to the library, breaks the rule on control characters.
int checkDeviceId(const std::string& id);

}  // namespace pdulinkd

#endif
