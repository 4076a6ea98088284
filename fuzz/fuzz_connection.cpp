// The received-text handling of one device connection, without a network: the input is a
// sequence of reads separated by 0xFF bytes, each handed to the connection the way its receive
// loop hands it a read (heartbeats, frames split across reads, logins, replies, reports,
// warnings). The connection sits on one end of a socketpair; what it sends (login replies) is
// drained from the other end after every read, so a login flood never blocks it. Telemetry,
// warning and presence callbacks are registered, and every text they get must be what the
// interface promises: NUL-terminated, its length without the NUL, one line ending in "\n".
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

#include "ConnectionRegistry.h"
#include "DeviceConnection.h"
#include "DeviceCredentials.h"
#include "DeviceEvents.h"
#include "LinkSettings.h"
#include "PduMan.h"

namespace {
void drain(int fd)
{
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

void checkText(const char* id, const char* text, int length)
{
    if (!id || !text || length < 1 || std::strlen(text) != static_cast<std::size_t>(length) ||
        text[length - 1] != '\n' || std::memchr(text, '\n', static_cast<std::size_t>(length - 1)))
        std::abort();
}

const CDeviceCredentials& credentials()
{
    static CDeviceCredentials* pCredentials = [] {
        auto* c = new CDeviceCredentials;
        c->setExplicit("ops", "secret");
        return c;
    }();
    return *pCredentials;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CConnectionRegistry registry;
    // The manager as owner: with the service stopped, a login registers nothing.
    static const std::atomic<IDeviceOwner*> owner{CPduMan::GetInstance()};
    static const int nReadSize = CLinkSettings{}.nReadSize;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    auto connection = std::make_shared<CDeviceConnection>(
        Poco::Net::StreamSocket(new Poco::Net::StreamSocketImpl(fds[0])), registry,
        credentials(), owner);
    CDeviceEvents::SetCallBack(checkText);
    connection->m_warn.SetWarCallBack(checkText);
    connection->m_pvc.m_pPVCCallBack = checkText;

    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p <= end) {
        const char* sep = std::find(p, end, '\xff');
        // A single receive returns at most nReadSize bytes.
        for (const char* read = p; read < sep; read += nReadSize) {
            int n = static_cast<int>(std::min<std::ptrdiff_t>(sep - read, nReadSize));
            connection->HandleRead(read, n);
            drain(fds[1]);
        }
        p = sep + 1;
    }
    // As the end of the loop does: the device map lets go of the connection.
    CPduMan::GetInstance()->RemvoeDevClient(connection.get());
    connection.reset();
    ::close(fds[1]);
    return 0;
}
