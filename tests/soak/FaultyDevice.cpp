/*
 * Plays a misbehaving device against the service on a thread of its own. The constructor starts
 * that thread, which connects, runs the one script its kind selects, and connects again once the
 * script returns or throws. The owner and the thread share an atomic stop flag and atomic
 * counters, while the random generator is used by the thread alone.
 */
#include "FaultyDevice.h"

#include <chrono>
#include <stdexcept>

#include "FakeDevice.h"

namespace {
using namespace std::chrono_literals;

const std::string sReport = CFakeDevice::Frame(
    "PVC_Info p='270' v='22050' c='123' c0='0.52' c1='0' c2='0.35' c3='0' c4='0' c5='0' "
    "c6='0.36' c7='0' e='1520.5' e0='300.25' e1='0' e2='210' e3='0' e4='0' e5='0' "
    "e6='1010.25' e7='0' tflag='1' t='253' f='77.5' h='45'") + "\n";
}  // namespace

CFaultyDevice::CFaultyDevice(Kind kind, std::uint16_t port, std::string id, unsigned seed)
    : m_kind(kind), m_nPort(port), m_sId(std::move(id)), m_rng(seed)
{
    // The thread uses the other members at once, so m_thread must stay declared last, after they
    // are initialised.
    m_thread = std::thread([this] { run(); });
}

CFaultyDevice::~CFaultyDevice() { stop(); }

void CFaultyDevice::stop()
{
    // The flag is set before the join, or the loop would never end. A second call finds nothing to
    // join, so the destructor may follow an explicit stop().
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
}

// A refused connect (the service is between a stop and a start) or a send into a connection
// the library has closed ends the session; the device tries again shortly.
void CFaultyDevice::run()
{
    while (!m_bStop) {
        try {
            CFakeDevice device(m_nPort);
            session(device);
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(50ms);
        }
        // Reached after the catch too, so a pass that ended in an exception also counts.
        ++m_nSessions;
    }
}

void CFaultyDevice::session(CFakeDevice& device)
{
    switch (m_kind) {
    case Kind::Garbage: garbage(device); break;
    case Kind::Duplicate: duplicate(device); break;
    case Kind::Silent: silent(device); break;
    }
}

std::string CFaultyDevice::randomBytes(std::size_t n)
{
    // Drawn as int because the standard does not allow char as the distribution's type.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(m_rng));
    return bytes;
}

void CFaultyDevice::garbage(CFakeDevice& device)
{
    std::uniform_int_distribution<std::size_t> length(1, 400);
    device.Send(randomBytes(length(m_rng)));
    device.Send("START open io='5' chec");
    device.Send(std::string(11000, 'A'));
    device.Send("\nSTART warnning " + randomBytes(length(m_rng)) + "\n");
    device.Send("START open io='5' check='107' END\n" + randomBytes(length(m_rng)) + "\n");
    // The explicit length 5 keeps the embedded NUL; without it the string would end after the
    // first newline.
    device.Send(std::string("S\n\0S\n", 5));
    if (device.Login(m_sId, "ops", "secret", 1000ms) != "Login Successful") return;
    device.Send(randomBytes(length(m_rng)) + "\n" + CFakeDevice::Frame("iostate total='-1'") +
                "\n" + CFakeDevice::Frame("open io='99999999999'") + "\n");
    device.ReadFor(std::chrono::milliseconds(length(m_rng)));
    device.Reset();
}

void CFaultyDevice::duplicate(CFakeDevice& device)
{
    if (device.Login(m_sId, "ops", "secret", 1000ms) != "Login Successful") return;
    auto nextBeat = std::chrono::steady_clock::now();
    while (!m_bStop && !device.PeerClosed()) {
        std::string frame = device.ReadFrame(200ms);
        if (!frame.empty()) {
            // Skips the 6 characters of "START " and stops before the checksum: "START PVC_get
            // check=..." gives "PVC_get".
            std::string body = frame.substr(6, frame.rfind(" check=") - 6);
            std::string reply = body == "PVC_get" ? sReport : CFakeDevice::Frame(body) + "\n";
            device.Send(reply + reply);
        }
        if (std::chrono::steady_clock::now() < nextBeat) continue;
        // Advances from the planned time, not from now, so delays don't stretch the one-second
        // average.
        nextBeat += 1s;
        device.Send("S\n");
        device.Send(sReport + CFakeDevice::Frame("iostate total='3' io8='5'") + "\n" +
                    CFakeDevice::Frame("open io='1'") + "\n" +
                    CFakeDevice::Frame("warnning F01 level='2' note='duplicate'") + "\n");
    }
}

void CFaultyDevice::silent(CFakeDevice& device)
{
    if (device.Login(m_sId, "ops", "secret", 1000ms) != "Login Successful") return;
    while (!m_bStop) {
        // Waits in 200 ms slices so that stop() is noticed; only a close seen here counts as a
        // drop.
        if (device.WaitClosed(200ms)) {
            ++m_nDrops;
            return;
        }
    }
}
