#ifndef PDULINK_PROTOCOL_RECVASSEMBLER_H
#define PDULINK_PROTOCOL_RECVASSEMBLER_H

#include <cstddef>
#include <string>

// TCP may deliver a frame in pieces. The trailing line of a read that has begun a frame (it
// holds "START ", or is the start of that mark) but has neither its end mark " END" nor a line
// end yet is held back and put in front of the next read, so "START open io='5' chec" +
// "k='106' END\n" is one frame. A held
// piece that grows past the limit is dropped: a device that never finishes its frame cannot make
// the connection buffer without bound.
class CRecvAssembler {
public:
    explicit CRecvAssembler(std::size_t nMaxPending);

    // The text to dispatch now, the pending piece of the previous read first; may be empty.
    std::string take(const std::string& read);
    const std::string& pending() const { return m_sPending; }

private:
    std::size_t m_nMaxPending;
    std::string m_sPending;
};

#endif
