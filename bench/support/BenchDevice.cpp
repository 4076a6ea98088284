/*
 * Plays a device towards a service on loopback: it logs in while being constructed, then start
 * launches a thread that answers framed commands. Received bytes pass through serve, which cuts
 * them into frames, and replyTo, which finds or builds the answer for sendAll.
 */
#include "BenchDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {
const std::string sLoginReply = "Login Successful";
// replyTo returns a reference, so "no answer" needs an object that outlives the call.
const std::string sNoReply;

int connectLoopback(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    return fd;
}

std::string bodyOf(const std::string& frame)
{
    auto start = frame.find("START ");
    auto check = frame.rfind(" check=");
    // The 6 is the length of "START "; the last test rejects a frame whose check comes before the
    // body could begin.
    if (start == std::string::npos || check == std::string::npos || check < start + 6) return {};
    return frame.substr(start + 6, check - start - 6);
}
}  // namespace

CBenchDevice::CBenchDevice(std::uint16_t port, const std::string& id)
    : m_fd(connectLoopback(port)), m_sId(id)
{
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sendAll(Frame("login id='" + id + "' type='1' device='bench' user='ops' password='secret'") +
            "\n");
    std::string got;
    char buf[64];
    // TCP may deliver the reply in pieces, so reading goes on until 16 bytes, the length of the
    // expected text, are there.
    while (got.size() < sLoginReply.size()) {
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) throw std::runtime_error("login of " + id + " not answered");
        got.append(buf, static_cast<std::size_t>(n));
    }
    if (got != sLoginReply) throw std::runtime_error("login of " + id + " refused: " + got);
}

// Takes over a descriptor that is already connected and sends no login; the destructor closes it.
CBenchDevice::CBenchDevice(int fd) : m_fd(fd), m_sId("raw")
{
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

CBenchDevice::~CBenchDevice()
{
    ::shutdown(m_fd, SHUT_RDWR);
    // The shutdown above makes a blocked recv in serve return, so the join can finish. The
    // descriptor is closed only after the thread has stopped using it.
    if (m_thread.joinable()) m_thread.join();
    ::close(m_fd);
}

void CBenchDevice::start()
{
    m_thread = std::thread([this] { serve(); });
}

std::string CBenchDevice::Frame(const std::string& body)
{
    // The check is the byte sum modulo 256: "PVC_get" adds up to 648, so the frame is START
    // PVC_get check='136' END.
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    return "START " + body + " check='" + std::to_string(sum % 256) + "' END";
}

std::string CBenchDevice::TelemetryReport()
{
    return Frame(
        "PVC_Info p='270' v='22050' c='123' c0='0.52' c1='0' c2='0.35' c3='0' c4='0' c5='0' "
        "c6='0.36' c7='0' e='1520.5' e0='300.25' e1='0' e2='210' e3='0' e4='0' e5='0' "
        "e6='1010.25' e7='0' tflag='1' t='253' f='77.5' h='45'") +
           "\n";
}

// Commands from the library carry no line end: a command ends with " END".
void CBenchDevice::serve()
{
    std::string pending;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        pending.append(buf, static_cast<std::size_t>(n));
        // One recv may bring several commands or part of one; an unfinished tail stays in pending
        // for the next read.
        for (auto end = pending.find(" END"); end != std::string::npos;
             end = pending.find(" END")) {
            const std::string& reply = replyTo(pending.substr(0, end + 4));
            pending.erase(0, end + 4);
            if (reply.empty()) continue;
            sendAll(reply);
            ++m_nAnswered;
        }
    }
}

const std::string& CBenchDevice::replyTo(const std::string& frame)
{
    // Keyed by the whole frame, so a repeated command is answered without building its reply
    // again.
    auto it = m_mapReplies.find(frame);
    if (it != m_mapReplies.end()) return it->second;
    std::string body = bodyOf(frame);
    std::string reply;
    if (body.rfind("open ", 0) == 0 || body.rfind("close ", 0) == 0) {
        reply = Frame(body) + "\n";
    } else if (body == "PVC_get") {
        reply = TelemetryReport();
    } else {
        return sNoReply;
    }
    return m_mapReplies.emplace(frame, std::move(reply)).first->second;
}

void CBenchDevice::sendAll(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from there. MSG_NOSIGNAL turns
        // a closed peer into an error return instead of SIGPIPE.
        ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}
