#ifndef PDULINKD_CLUSTER_SUBJECTTOKEN_H
#define PDULINKD_CLUSTER_SUBJECTTOKEN_H

#include <string>

namespace pdulinkd {

// Device identifiers, node and site names as one token of a NATS subject and as a KV key. A
// token may not hold '.', '*', '>' or blanks, and a KV key only [-_=A-Za-z0-9/.]: letters,
// digits, '-' and '_' stay, every other byte becomes "=XX" (upper-case hex), so
//   "rack 7.a" -> "rack=207=2Ea"
// and two different identifiers never share a token. "" becomes "=".
class CSubjectToken {
public:
    static std::string Encode(const std::string& sText);
    // The text back; false for a token Encode cannot have made.
    static bool Decode(const std::string& sToken, std::string& sText);
};

}  // namespace pdulinkd

#endif
