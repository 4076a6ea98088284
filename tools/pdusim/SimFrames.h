#ifndef PDUSIM_SIMFRAMES_H
#define PDUSIM_SIMFRAMES_H

#include <string>
#include <utility>
#include <vector>

// The frames a simulated device sends, built on the library's own codec (CPubFun), so the
// simulator and the host agree on the format by construction. Every device frame ends with a
// line feed; the host separates frames of one read at line feeds.
class CSimFrames {
public:
    using Items = std::vector<std::pair<std::string, std::string>>;

    // "START <body> check='<sum>' END\n"; with bBadChecksum the check value is one off.
    static std::string Wrap(const std::string& body, bool bBadChecksum);
    // The frame cut into two pieces, or three when it is long enough, at points inside it.
    static std::vector<std::string> Split(const std::string& frame);

    static std::string Login(const std::string& id, const std::string& type,
                             const std::string& device, const std::string& user,
                             const std::string& password);
    // "open io='5'": the confirmation of a command with its mask.
    static std::string Confirmation(const std::string& command, int nMask);
    // "iostate total='8' io8='<mask of the outlets that are on>'".
    static std::string IoState(int nOnMask);
    // "warnning <code> key='value' ...".
    static std::string Warning(char cCode, const Items& items);
};

#endif
