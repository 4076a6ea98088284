#include "DeviceId.h"

#include <algorithm>

#include "pdulink.h"

namespace pdulinkd {

int checkDeviceId(const std::string& id)
{
    if (id.find('\0') == std::string::npos) return pdu_check_id(id.c_str());
    // U+0001 is judged as NUL is (one byte, a control character), and a C string carries it.
    std::string carried = id;
    std::replace(carried.begin(), carried.end(), '\0', '\x01');
    return pdu_check_id(carried.c_str());
}

}  // namespace pdulinkd
