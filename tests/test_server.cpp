// The device side end to end: a scripted fake device on loopback against the running service.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>
#include <Poco/Util/Application.h>

#include "DeviceConnection.h"
#include "DeviceServer.h"
#include "FakeDevice.h"
#include "PduMan.h"
#include "ServiceFixture.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
// Sixteen bytes with no line end: the ReadBytes(16) and ReadBytes(32) calls below take their
// counts from this length, so a change to the text has to change them too.
const std::string sReply = "Login Successful";

// A refused login gets no answer and its connection is closed: a valid login sent behind it
// on the same connection is never read. A new connection logs in.
void expectRefusedThenAccepted(CFakeDevice& device, std::uint16_t port, const std::string& id)
{
    device.SendFrame(CFakeDevice::LoginBody(id, "ops", "secret"));
    // An unread second login leaves only the closing to observe. Had the service read it, the
    // connection would have logged in and stayed open.
    EXPECT_TRUE(device.WaitClosed(3s));
    CFakeDevice again(port);
    EXPECT_EQ(again.Login(id), sReply);
}

// A case that starts on a number the service held a moment ago: between the stop and the start
// the system may give that number to another process that binds port 0. The start is refused
// then, and the case runs again from a number of the system's choosing, a few times at most.
constexpr int kHeldPortAttempts = 5;

// True when the service started on port; false when the bind was refused.
bool startedOnHeldPort(int port)
{
    // Any code other than these two marks the case as failed but does not end it: EXPECT cannot
    // return from the caller, and the false result sends its loop on to another attempt.
    const int nResult = pdu_startsrv(port);
    EXPECT_TRUE(nResult == PDU_OK || nResult == PDU_E_EXCEPTION) << nResult;
    return nResult == PDU_OK;
}
}  // namespace

// Gives the suite its name; the running service, m_nPort and the registration helpers come from
// ServiceFixture. gtest does not allow TEST and TEST_F under one suite name, so the cases that
// start the service themselves go into suites of their own.
class Server : public ServiceFixture {};

TEST_F(Server, LoginIsAnsweredExactlyAndRegistersTheDevice)
{
    CFakeDevice device(m_nPort);
    EXPECT_EQ(device.Login("dev-01"), sReply);
    EXPECT_EQ(device.ReadFor(100ms), "");  // 16 bytes, no frame, no line end
    // ASSERT rather than EXPECT, because the connection looked up next is dereferenced and must
    // exist by then.
    ASSERT_TRUE(WaitRegistered("dev-01"));
    auto connection = CPduMan::GetInstance()->FindDevice("dev-01");
    // The fields are read under muDevice. The lock is declared last, so it is released before
    // connection and device are destroyed at the end of the case.
    std::lock_guard<std::recursive_mutex> lock(muDevice);
    EXPECT_EQ(connection->m_sIp, "127.0.0.1");
    EXPECT_EQ(connection->m_sType, "1");
    EXPECT_EQ(connection->m_sDevice, "rack-a");
    EXPECT_EQ(connection->m_sUser, "ops");
    EXPECT_TRUE(connection->m_bOnline);
}

// One row of the table below. The name becomes part of the gtest case name, so it must be unique
// among the rows and consist of letters and digits. The frame carries no line feed, because the
// case appends it.
struct RefusedLogin {
    const char* name;
    std::string frame;
    bool bNoLogin = false;  // not a login at all: ignored, the connection goes on
};

// gtest finds this overload by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const RefusedLogin& login, std::ostream* os) { *os << login.name; }

// WithParamInterface adds only the parameter access. TestWithParam would bring in a second
// testing::Test beside the one ServiceFixture already has.
class RefusedLogins : public ServiceFixture, public ::testing::WithParamInterface<RefusedLogin> {};

TEST_P(RefusedLogins, AreIgnored)
{
    CFakeDevice device(m_nPort);
    device.Send(GetParam().frame + "\n");
    // A refused login costs the connection, while a frame that does not count as a login leaves it
    // usable. So the good login goes over the same connection in one case and over a new one in
    // the other.
    if (GetParam().bNoLogin)
        EXPECT_EQ(device.Login("dev-good"), sReply);
    else
        expectRefusedThenAccepted(device, m_nPort, "dev-good");
    // No wait is needed: by now the service has either closed the bad connection or answered a
    // later login on it, so the bad frame has been dealt with.
    EXPECT_FALSE(IsRegistered("dev-bad"));
}

// Each row departs from a good login in one respect. The rows about the identifier keep ops and
// secret, so only the identifier can cause the refusal: 0xff occurs in no UTF-8 text, and 257
// bytes is one more than the longest length allowed. WrongChecksum is put together by hand so that
// it can carry a check value of its own.
INSTANTIATE_TEST_SUITE_P(
    Server, RefusedLogins,
    ::testing::Values(
        RefusedLogin{"WrongPassword",
                     CFakeDevice::Frame(CFakeDevice::LoginBody("dev-bad", "ops", "guess"))},
        RefusedLogin{"WrongUser",
                     CFakeDevice::Frame(CFakeDevice::LoginBody("dev-bad", "root", "secret"))},
        RefusedLogin{"PasswordPrefix",
                     CFakeDevice::Frame(CFakeDevice::LoginBody("dev-bad", "ops", "secre"))},
        RefusedLogin{"NoPassword",
                     CFakeDevice::Frame("login id='dev-bad' type='1' device='x' user='ops'")},
        RefusedLogin{"WrongChecksum",
                     "START " + CFakeDevice::LoginBody("dev-bad", "ops", "secret") +
                         " check='1' END",
                     true},
        RefusedLogin{"NoId", CFakeDevice::Frame("login type='1' user='ops' password='secret'")},
        RefusedLogin{"EmptyId",
                     CFakeDevice::Frame(CFakeDevice::LoginBody("", "ops", "secret"))},
        RefusedLogin{"IdNotUtf8",
                     CFakeDevice::Frame(CFakeDevice::LoginBody("dev-\xff", "ops", "secret"))},
        RefusedLogin{"IdWithControlByte",
                     CFakeDevice::Frame(CFakeDevice::LoginBody("dev-\x01", "ops", "secret"))},
        RefusedLogin{"IdLongerThan256Bytes",
                     CFakeDevice::Frame(CFakeDevice::LoginBody(std::string(257, 'd'), "ops",
                                                               "secret"))}),
    [](const ::testing::TestParamInfo<RefusedLogin>& p) { return std::string(p.param.name); });

TEST(ServerCredentials, WithoutCredentialsEveryLoginIsRefused)
{
    // The environment belongs to the whole process, so a pair set earlier, by the shell or by
    // another case, has to go before the start reads it.
    unsetenv("PDULINK_DEVICE_USER");
    unsetenv("PDULINK_DEVICE_PASSWORD");
    ASSERT_EQ(pdu_startsrv(0), PDU_OK);
    const std::uint16_t port = CDeviceServer::GetInstance()->port();
    CFakeDevice device(port);
    device.SendFrame(CFakeDevice::LoginBody("dev-bad", "ops", "secret"));
    EXPECT_EQ(device.ReadFor(300ms), "");
    // Configured later: the next login is checked against the new pair.
    ASSERT_EQ(pdu_set_device_credentials("ops", "secret"), PDU_OK);
    // The device was refused before the pair was set. The login sent on it now would match, so its
    // closing shows that the first refusal ended the connection, and the new connection shows that
    // the pair took effect without a restart.
    expectRefusedThenAccepted(device, port, "dev-good");
    EXPECT_FALSE(CPduMan::GetInstance()->FindDevice("dev-bad"));
    pdu_stopsrv();
}

TEST(ServerCredentials, EnvironmentIsReadAtStart)
{
    // Must come before the start, which is when the pair is read. It differs from the ops and
    // secret used elsewhere, so an accepted login can only come from these variables.
    setenv("PDULINK_DEVICE_USER", "envuser", 1);
    setenv("PDULINK_DEVICE_PASSWORD", "envpass", 1);
    ASSERT_EQ(pdu_startsrv(0), PDU_OK);
    CFakeDevice device(CDeviceServer::GetInstance()->port());
    EXPECT_EQ(device.Login("dev-env", "envuser", "envpass"), sReply);
    pdu_stopsrv();
}

TEST_F(Server, HeartbeatIsNotAnsweredAndKeepsTheConnection)
{
    CFakeDevice device(m_nPort);
    device.Send("S\n");
    EXPECT_EQ(device.Login("dev-01"), sReply);
    // Heartbeats every 5 s carry the connection past the 15 s receive timeout.
    for (int i = 0; i < 4; ++i) {
        // The read serves as the pause and as the check that the heartbeat got no answer. Four
        // rounds make 20 s, past the 15 s limit, while no single gap exceeds about 5 s.
        EXPECT_EQ(device.ReadFor(5s), "");
        device.Send("S\n");
    }
    EXPECT_TRUE(IsRegistered("dev-01"));
}

TEST_F(Server, SilentDeviceIsDroppedAfterFifteenSeconds)
{
    CFakeDevice device(m_nPort);
    ASSERT_EQ(device.Login("dev-01"), sReply);
    auto start = Clock::now();
    EXPECT_TRUE(device.WaitClosed(20s));
    auto waited = Clock::now() - start;
    // One second of slack: the service counts from its own last receive, which lies a little
    // before start, taken here only after the reply has arrived.
    EXPECT_GE(waited, 14s);
    EXPECT_TRUE(WaitRegistered("dev-01", false));
}

// A connection has one identity: the second login of the read moves its registration.
TEST_F(Server, TwoFramesInOneReadAreHandledInOrder)
{
    CFakeDevice device(m_nPort);
    device.Send(CFakeDevice::Frame(CFakeDevice::LoginBody("dev-a", "ops", "secret")) + "\n" +
                CFakeDevice::Frame(CFakeDevice::LoginBody("dev-b", "ops", "secret")) + "\n");
    // Two replies of 16 bytes, back to back with nothing between them.
    EXPECT_EQ(device.ReadBytes(32), sReply + sReply);
    EXPECT_TRUE(WaitRegistered("dev-b"));
    // Checked once, without waiting: the old entry has to be gone by the time the new one can be
    // seen.
    EXPECT_FALSE(IsRegistered("dev-a"));
}

TEST_F(Server, FrameSplitAcrossReadsIsReassembled)
{
    CFakeDevice device(m_nPort);
    std::string frame = CFakeDevice::Frame(CFakeDevice::LoginBody("dev-01", "ops", "secret"));
    device.Send(frame.substr(0, 20));
    std::this_thread::sleep_for(50ms);  // let the first piece arrive as a read of its own
    device.Send("S\n");                 // a heartbeat between the pieces leaves the piece held
    std::this_thread::sleep_for(50ms);
    device.Send(frame.substr(20) + "\n");
    EXPECT_EQ(device.ReadBytes(16), sReply);
}

// A NUL byte costs only the line it is in, not the lines of the read after it.
TEST_F(Server, NulByteCostsOnlyItsLine)
{
    CFakeDevice device(m_nPort);
    std::string bad = CFakeDevice::Frame(CFakeDevice::LoginBody("dev-bad", "ops", "secret"));
    // The overload with a count and a character puts a real NUL byte inside the string, at index
    // 10.
    bad.insert(10, 1, '\0');
    device.Send("S\0S\n" + bad + "\n" +
                CFakeDevice::Frame(CFakeDevice::LoginBody("dev-01", "ops", "secret")) + "\n");
    EXPECT_EQ(device.ReadBytes(16), sReply);
    // The 16 bytes just read are the one reply due; silence after them shows that the damaged line
    // was not answered as well.
    EXPECT_EQ(device.ReadFor(100ms), "");
    EXPECT_TRUE(WaitRegistered("dev-01"));
    EXPECT_FALSE(IsRegistered("dev-bad"));
}

TEST_F(Server, NewerLoginUnderOneIdentifierWinsAndSurvivesTheOlder)
{
    auto older = std::make_unique<CFakeDevice>(m_nPort);
    ASSERT_EQ(older->Login("dev-01"), sReply);
    ASSERT_TRUE(WaitRegistered("dev-01"));
    auto first = CPduMan::GetInstance()->FindDevice("dev-01");
    CFakeDevice newer(m_nPort);
    ASSERT_EQ(newer.Login("dev-01"), sReply);
    // WaitRegistered would return at once here, since the older connection already holds dev-01.
    // Only a change of the entry shows that the newer login has taken over.
    ASSERT_TRUE(WaitUntil([&] { return CPduMan::GetInstance()->FindDevice("dev-01") != first; }));
    auto second = CPduMan::GetInstance()->FindDevice("dev-01");
    older.reset();
    // The older connection's end removes nothing of the newer entry.
    ASSERT_TRUE(WaitUntil([&] { return CDeviceServer::GetInstance()->registry().size() == 1; }));
    EXPECT_EQ(CPduMan::GetInstance()->FindDevice("dev-01"), second);
}

TEST_F(Server, DisconnectRemovesOnlyItsOwnEntry)
{
    auto leaving = std::make_unique<CFakeDevice>(m_nPort);
    CFakeDevice staying(m_nPort);
    ASSERT_EQ(leaving->Login("dev-01"), sReply);
    ASSERT_EQ(staying.Login("dev-02"), sReply);
    ASSERT_TRUE(WaitRegistered("dev-01"));
    ASSERT_TRUE(WaitRegistered("dev-02"));
    // This is the fake device's own Reset(), not the pointer's reset(): the object itself lives on
    // to the end of the case.
    leaving->Reset();
    EXPECT_TRUE(WaitRegistered("dev-01", false));
    EXPECT_TRUE(IsRegistered("dev-02"));
}

TEST_F(Server, SecondStartIsRefused) { EXPECT_EQ(pdu_startsrv(0), PDU_E_RUNNING); }

TEST_F(Server, StopClosesEveryConnectionPromptly)
{
    CFakeDevice loggedIn(m_nPort);
    CFakeDevice heartbeatOnly(m_nPort);
    CFakeDevice silent(m_nPort);
    ASSERT_EQ(loggedIn.Login("dev-01"), sReply);
    ASSERT_TRUE(WaitRegistered("dev-01"));
    heartbeatOnly.Send("S\n");
    // The registry also counts connections without a login. Waiting for 3 makes sure that the
    // service has taken up the silent one too before the stop, since a client's connect can finish
    // before the server accepts.
    ASSERT_TRUE(WaitUntil([] { return CDeviceServer::GetInstance()->registry().size() == 3; }));
    pdu_stopsrv();
    // No wait here: the entry must be gone when pdu_stopsrv returns. The 1 s limits below lie far
    // under the 15 s receive timeout, so it is the stop that closes the connections.
    EXPECT_FALSE(IsRegistered("dev-01"));
    EXPECT_TRUE(loggedIn.WaitClosed(1s));
    EXPECT_TRUE(heartbeatOnly.WaitClosed(1s));
    EXPECT_TRUE(silent.WaitClosed(1s));
}

// The old run's connections still hold the port (in TIME_WAIT) when the new run binds it.
TEST_F(Server, RestartOnTheSamePortAcceptsDevicesAnew)
{
    bool bRestarted = false;
    for (int attempt = 0; attempt < kHeldPortAttempts && !bRestarted; ++attempt) {
        // Each round needs a connection of its own that the service closes first, because in TCP
        // the side that closes first is the one left holding the port.
        CFakeDevice before(m_nPort);
        ASSERT_EQ(before.Login("dev-01"), sReply);
        pdu_stopsrv();
        ASSERT_TRUE(before.WaitClosed(1s));
        bRestarted = startedOnHeldPort(m_nPort);
        if (!bRestarted) {
            // The next round logs in and stops again, so it needs a running service and a fresh
            // number in m_nPort.
            ASSERT_TRUE(StartOnAnyPort());
        }
    }
    ASSERT_TRUE(bRestarted);
    EXPECT_FALSE(IsRegistered("dev-01"));
    CFakeDevice after(m_nPort);
    EXPECT_EQ(after.Login("dev-01"), sReply);
}

// A host that starts a child process must not hand it the service's sockets: the child would
// hold the port after a stop and could take connections nobody serves.
TEST_F(Server, SocketsOfTheServiceAreCloseOnExec)
{
    CFakeDevice device(m_nPort);
    ASSERT_EQ(device.Login("dev-01"), sReply);
    // The connection must have been accepted before the descriptors are listed, or its socket
    // could be missing from the count.
    ASSERT_TRUE(WaitRegistered("dev-01"));
    int nServiceSockets = 0;
    DIR* fds = opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (dirent* entry = readdir(fds)) {
        int fd = std::atoi(entry->d_name);
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        // Skips the "." and ".." entries, which atoi would turn into descriptor 0, then the
        // directory's own descriptor, whatever is not a socket, and sockets on other ports. The
        // fake device's socket lives in this process too, but its local port is a different one.
        // An accepted socket has the listener's local port, so both sockets of the service pass.
        if (entry->d_name[0] == '.' || fd == dirfd(fds) ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            addr.sin_family != AF_INET || ntohs(addr.sin_port) != m_nPort)
            continue;
        ++nServiceSockets;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    closedir(fds);
    EXPECT_EQ(nServiceSockets, 2);  // the listening socket and the device's connection
}

TEST_F(Server, ServesSixDevicesAtATimeByDefault)
{
    std::vector<std::unique_ptr<CFakeDevice>> six;
    for (int i = 0; i < 6; ++i) {
        six.push_back(std::make_unique<CFakeDevice>(m_nPort));
        // An answered login proves that the connection is being served, so after six rounds all
        // the places are taken.
        ASSERT_EQ(six.back()->Login("dev-" + std::to_string(i)), sReply);
    }
    CFakeDevice seventh(m_nPort);
    seventh.SendFrame(CFakeDevice::LoginBody("dev-7", "ops", "secret"));
    EXPECT_EQ(seventh.ReadFor(300ms), "");  // queued, unserved
    six.front().reset();
    // The login was sent once, while no place was free. It waits unread and is answered when the
    // first device leaves, with nothing sent again.
    EXPECT_EQ(seventh.ReadBytes(16), sReply);
}

TEST(ServerStart, BusyPortFailsAndLeavesTheServiceStopped)
{
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port stays 0 from the initialisation, so bind picks a free one and getsockname below
    // reads it back, in network byte order.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    EXPECT_EQ(pdu_startsrv(ntohs(addr.sin_port)), PDU_E_EXCEPTION);
    EXPECT_FALSE(g_bRunServer);
    EXPECT_EQ(pdu_get_port(), 0);
    EXPECT_EQ(pdu_startsrv(0), PDU_OK);  // free to retry elsewhere
    pdu_stopsrv();
    close(holder);
}

// A host that starts on 0 learns the port the system chose; a stopped service has none.
TEST(ServerStart, GetPortNamesThePortTheSystemChose)
{
    // Holds only if each case that ran earlier in the same process has stopped its service.
    EXPECT_EQ(pdu_get_port(), 0);
    // Set while the service is stopped: the pair has to last into the run that starts next.
    ASSERT_EQ(pdu_set_device_credentials("ops", "secret"), PDU_OK);
    ASSERT_EQ(pdu_startsrv(0), PDU_OK);
    const int port = pdu_get_port();
    ASSERT_GT(port, 0);
    EXPECT_EQ(port, CDeviceServer::GetInstance()->port());
    CFakeDevice device(static_cast<std::uint16_t>(port));
    EXPECT_EQ(device.Login("dev-01"), sReply);
    pdu_stopsrv();
    EXPECT_EQ(pdu_get_port(), 0);
}

// A number above 65535 loses its upper bits: if the system chose 40000, the second start gets
// 105536 and must listen on 40000 again. The first start only serves to find a number that is
// free.
TEST(ServerStart, PortIsTakenModuloSixteenBits)
{
    std::uint16_t port = 0;
    bool bStarted = false;
    for (int attempt = 0; attempt < kHeldPortAttempts && !bStarted; ++attempt) {
        ASSERT_EQ(pdu_startsrv(0), PDU_OK);
        port = static_cast<std::uint16_t>(pdu_get_port());
        pdu_stopsrv();
        bStarted = startedOnHeldPort(65536 + port);
    }
    ASSERT_TRUE(bStarted);
    // The reduced number is reported, not the one passed in.
    EXPECT_EQ(pdu_get_port(), port);
    pdu_set_device_credentials("ops", "secret");
    CFakeDevice device(port);
    EXPECT_EQ(device.Login("dev-01"), sReply);
    pdu_stopsrv();
}

TEST(ServerStart, StopBeforeAnyStartDoesNothing)
{
    pdu_stopsrv();
    EXPECT_FALSE(g_bRunServer);
}

TEST(ServerStart, MaxConnectionsSettingServesMoreDevices)
{
    // Set before the start so that the new run works with it. Nine is above the default of six, so
    // the last three logins would go unanswered without the setting.
    setenv("PDULINK_MAX_CONNECTIONS", "9", 1);
    pdu_set_device_credentials("ops", "secret");
    ASSERT_EQ(pdu_startsrv(0), PDU_OK);
    std::vector<std::unique_ptr<CFakeDevice>> nine;
    for (int i = 0; i < 9; ++i) {
        // The vector keeps all the connections open. If each device went away after its login,
        // nine would pass through even a limit of one.
        nine.push_back(std::make_unique<CFakeDevice>(CDeviceServer::GetInstance()->port()));
        EXPECT_EQ(nine.back()->Login("dev-" + std::to_string(i)), sReply) << i;
    }
    pdu_stopsrv();
}

TEST(ServerStart, KeepsTheHostsSignalHandlers)
{
    struct sigaction mine {};
    mine.sa_handler = [](int) {};
    // Installed before the start, so that a handler set by the service would replace it and show
    // up in the comparison.
    sigaction(SIGSEGV, &mine, nullptr);
    ASSERT_EQ(pdu_startsrv(0), PDU_OK);
    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_EQ(now.sa_handler, mine.sa_handler);
    pdu_stopsrv();
}

// The text is 7 characters long and is copied without a terminating NUL. Size 6 is refused and
// leaves the buffer untouched; size 7 is enough; size 8 still leaves the eighth byte as it was. A
// caller has to add the terminator itself.
TEST(Version, CopiesSevenCharactersWhenTheyFit)
{
    char buf[9];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(pdu_get_version(buf, 6), PDU_E_BUFFER);
    EXPECT_EQ(std::string(buf, 9), "xxxxxxxxx");
    EXPECT_EQ(pdu_get_version(buf, 7), PDU_OK);
    EXPECT_EQ(std::string(buf, 9), "1.0.0.1xx");
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(pdu_get_version(buf, 8), PDU_OK);
    EXPECT_EQ(std::string(buf, 9), "1.0.0.1xx");
}

// No service runs and no device is registered, so a "no device" code means that the argument
// checks before it have passed. Where several arguments are bad, the code shows which check comes
// first: two null pointers give PDU_E_NULL_ARG, not PDU_E_NULL_LENGTH.
TEST(Interface, ArgumentChecksComeFirst)
{
    int outlets[8] = {0};
    char buf[16];
    int len = sizeof buf;
    pdu_callback_t callback = [](const char*, const char*, int) {};
    EXPECT_EQ(pdu_get_device_list(nullptr, nullptr), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_get_device_list(buf, nullptr), PDU_E_NULL_LENGTH);
    EXPECT_EQ(pdu_get_device_list(buf, &len), PDU_E_NO_DEVICES);
    EXPECT_EQ(pdu_set_switch(nullptr, outlets, 1), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_set_switch("dev-01", nullptr, 1), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_set_switch("dev-01", outlets, 1), PDU_E_NO_DEVICE);
    EXPECT_EQ(pdu_get_switch(nullptr, outlets), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_get_switch("dev-01", outlets), PDU_E_NO_DEVICE);
    EXPECT_EQ(pdu_get_pvc_block(nullptr, buf, &len), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_get_pvc_block("dev-01", nullptr, &len), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_get_pvc_block("dev-01", buf, nullptr), PDU_E_NULL_LENGTH);
    // With no room at all the size check answers before the device lookup, and the length stays 0.
    // It is set back afterwards so that the same call gets as far as the lookup.
    len = 0;
    EXPECT_EQ(pdu_get_pvc_block("dev-01", buf, &len), PDU_E_BUFFER);
    EXPECT_EQ(len, 0);
    len = sizeof buf;
    EXPECT_EQ(pdu_get_pvc_block("dev-01", buf, &len), PDU_E_NO_DEVICE);
    EXPECT_EQ(pdu_get_pvc_noblock(nullptr, nullptr), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_get_pvc_noblock("dev-01", nullptr), PDU_E_NULL_CALLBACK);
    EXPECT_EQ(pdu_get_pvc_noblock("dev-01", callback), PDU_E_NO_DEVICE);
    EXPECT_EQ(pdu_set_war_callback(nullptr, callback), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_set_war_callback("dev-01", nullptr), PDU_E_NULL_CALLBACK);
    EXPECT_EQ(pdu_set_war_callback("dev-01", callback), PDU_E_NO_DEVICE);
    EXPECT_EQ(pdu_set_device_credentials(nullptr, "x"), PDU_E_NULL_ARG);
    EXPECT_STREQ(pdu_strerror(PDU_E_NO_DEVICE), "no device with this identifier");
    EXPECT_STREQ(pdu_strerror(12345), "unknown result code");
}

TEST(ServerStart, KeepsTheHostsPocoLoggerChannel)
{
    // AutoPtr takes over the reference that new creates. The checks after the start compare
    // addresses, so even another NullChannel in its place would fail them.
    Poco::AutoPtr<Poco::Channel> mine(new Poco::NullChannel);
    Poco::Logger::root().setChannel(mine);
    // Set by name as well, because a Poco logger that already exists does not follow a later
    // change to the root's channel.
    Poco::Logger::get("host.component").setChannel(mine);
    ASSERT_EQ(pdu_startsrv(0), PDU_OK);
    EXPECT_EQ(Poco::Logger::root().getChannel().get(), mine.get());
    EXPECT_EQ(Poco::Logger::get("host.component").getChannel().get(), mine.get());
    pdu_stopsrv();
}

namespace {
// Poco allows one Application instance per process, and an empty subclass is enough to occupy that
// place.
class HostApplication : public Poco::Util::Application {};
}  // namespace

TEST(ServerStart, HostWithItsOwnPocoApplicationIsRefusedCleanly)
{
    // Has to stay alive across the start. The refusal arrives as a result code, and no exception
    // leaves pdu_startsrv.
    HostApplication host;
    EXPECT_EQ(pdu_startsrv(0), PDU_E_EXCEPTION);
    EXPECT_FALSE(g_bRunServer);
}
