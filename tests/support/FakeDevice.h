#ifndef PDULINK_TESTS_FAKEDEVICE_H
#define PDULINK_TESTS_FAKEDEVICE_H

#include <chrono>
#include <cstdint>
#include <string>

// A scripted PDU on loopback. Each step is explicit and bounded in time: send bytes or a framed
// body, read what the library sends within a window, wait for the library to close. The checksum
// is computed here independently of the library's codec.
class CFakeDevice {
public:
    using ms = std::chrono::milliseconds;

    // source: the loopback address to connect from ("127.0.0.2"), so that a test can play
    // several source addresses; the system's choice when empty. Throws when the connection is
    // refused.
    explicit CFakeDevice(std::uint16_t port, const std::string& source = "");
    ~CFakeDevice();
    CFakeDevice(const CFakeDevice&) = delete;
    CFakeDevice& operator=(const CFakeDevice&) = delete;

    // "START <body> check='<sum>' END".
    static std::string Frame(const std::string& body);
    static std::string LoginBody(const std::string& id, const std::string& user,
                                 const std::string& password, const std::string& type = "1",
                                 const std::string& device = "rack-a");

    void Send(const std::string& bytes);
    // Frame(body) followed by a line feed.
    void SendFrame(const std::string& body);
    // Logs in and returns what the library answered within the window.
    std::string Login(const std::string& id, const std::string& user = "ops",
                      const std::string& password = "secret", ms window = ms(2000));

    // Reads until `n` bytes arrived or the window passed; returns what arrived.
    std::string ReadBytes(std::size_t n, ms window = ms(2000));
    // Reads one frame the library sends (commands carry no line end): up to and including " END".
    std::string ReadFrame(ms window = ms(2000));
    // Reads whatever arrives within the window.
    std::string ReadFor(ms window);
    // True when the library closes the connection within the window (bytes before are dropped).
    bool WaitClosed(ms window);
    // True once a read found the connection closed by the library (or broken).
    bool PeerClosed() const { return m_bPeerClosed; }
    // Closes with a reset instead of an orderly close.
    void Reset();
    void Close();

private:
    int m_fd = -1;
    std::string m_sUnread;  // bytes read past the last frame that ReadFrame returned
    bool m_bPeerClosed = false;
};

#endif
