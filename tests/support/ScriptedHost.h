#ifndef PDULINK_TESTS_SCRIPTEDHOST_H
#define PDULINK_TESTS_SCRIPTEDHOST_H

#include <chrono>
#include <cstdint>
#include <string>

// The host side of the device protocol, scripted on loopback, for looking at exactly what a
// simulated device writes: it listens on a port the system picks, accepts one device, and
// reads and sends bytes in explicit, time-bounded steps.
class CScriptedHost {
public:
    using ms = std::chrono::milliseconds;

    CScriptedHost();
    ~CScriptedHost();
    CScriptedHost(const CScriptedHost&) = delete;
    CScriptedHost& operator=(const CScriptedHost&) = delete;

    std::uint16_t Port() const { return m_nPort; }
    // Accepts one device; false when none connected within the window.
    bool Accept(ms window);
    void Send(const std::string& bytes);
    // One line the device sent, its line feed included; empty when none came in the window.
    std::string ReadLine(ms window = ms(3000));
    // What one receive returns (after anything a line read left over); empty on a timeout.
    std::string ReadSome(ms window = ms(3000));

private:
    bool receive(ms window);

    int m_nListen = -1;
    int m_nConn = -1;
    std::uint16_t m_nPort = 0;
    std::string m_sUnread;
};

#endif
