/*
 * Runs the library's service for the lifetime of one object and watches its device list through
 * the C interface. Construction puts the connection limit and credentials in place before the
 * start, and reads the port only once the server is up. Waiting for devices is repeated counting
 * of the ids in the list text.
 */
#include "BenchService.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "DeviceServer.h"
#include "pdulink.h"

CBenchService::CBenchService(int nMaxConnections)
{
    if (nMaxConnections > 0)
        ::setenv("PDULINK_MAX_CONNECTIONS", std::to_string(nMaxConnections).c_str(), 1);
    if (pdu_set_device_credentials("ops", "secret") != PDU_OK || pdu_startsrv(0) != PDU_OK)
        throw std::runtime_error("the service did not start");
    m_nPort = CDeviceServer::GetInstance()->port();
}

CBenchService::~CBenchService() { pdu_stopsrv(); }

std::string CBenchService::list()
{
    std::vector<char> buffer(4096);
    for (;;) {
        int length = static_cast<int>(buffer.size());
        int result = pdu_get_device_list(buffer.data(), &length);
        if (result == PDU_OK) return std::string(buffer.data(), static_cast<std::size_t>(length));
        if (result != PDU_E_BUFFER) return {};
        // Doubling makes the buffer grow even if length came back unchanged: 4096 becomes 8192.
        buffer.resize(static_cast<std::size_t>(length) * 2);
    }
}

std::size_t CBenchService::listed()
{
    std::string text = list();
    std::size_t n = 0;
    for (auto at = text.find("\"id\":"); at != std::string::npos; at = text.find("\"id\":", at + 5))
        ++n;
    return n;
}

bool CBenchService::waitListed(std::size_t n, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The count comes before the clock check, so a zero timeout still gets one look at the list.
    while (listed() < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
