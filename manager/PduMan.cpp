#include "PduMan.h"

#include <chrono>
#include <cstring>

#include "DeviceConnection.h"
#include "DeviceEvents.h"
#include "DeviceServer.h"
#include "Guarded.h"
#include "JsonWriter.h"
#include "LogGlobals.h"

PDU_API std::atomic<bool> g_bRunServer{false};
PDU_API std::recursive_mutex muDevice;

std::atomic<CPduMan*> CPduMan::m_pInstance{nullptr};
std::atomic<bool> CPduMan::m_bCollected{false};
CPduMan::GC CPduMan::m_gc;

namespace {
const char* const sSource = "PduMan";
std::mutex g_mtxCreate;

// Longest a login waits for the offline event of its identifier's previous connection: a host
// callback that takes longer than this delays the online event no further.
constexpr std::chrono::milliseconds nReportWait{1000};

// Clears the run flag again unless the start it guards completed.
class CRunFlagReset {
public:
    ~CRunFlagReset()
    {
        if (!m_bDismissed) g_bRunServer = false;
    }
    void dismiss() { m_bDismissed = true; }

private:
    bool m_bDismissed = false;
};
}  // namespace

CPduMan* CPduMan::GetInstance()
{
    CPduMan* manager = m_pInstance.load(std::memory_order_acquire);
    if (manager || m_bCollected) return manager;
    std::lock_guard<std::mutex> lock(g_mtxCreate);
    manager = m_pInstance.load(std::memory_order_acquire);
    if (!manager && !m_bCollected) {
        manager = new CPduMan;
        m_pInstance.store(manager, std::memory_order_release);
    }
    return manager;
}

CPduMan::GC::~GC()
{
    m_bCollected = true;
    delete m_pInstance.exchange(nullptr);
}

// A host that unloads the library or ends its process without a stop must not hang: the
// listener shuts the connections down and waits briefly for their loops, which by then find no
// manager and leave the map alone.
CPduMan::~CPduMan()
{
    if (CDeviceServer* server = CDeviceServer::Existing()) server->ExitServer();
    std::lock_guard<std::recursive_mutex> lock(muDevice);
    m_mapDevice.clear();
    m_mapAnnounced.clear();
}

int CPduMan::startsrv(int port)
{
    std::lock_guard<std::mutex> service(m_mtxService);
    if (g_bRunServer) {
        PDU_LOG(sSource, "this server was running already!...");
        return PDU_E_RUNNING;
    }
    return PDU_GUARDED(sSource, [&] {
        g_bRunServer = true;
        CRunFlagReset reset;
        CDeviceServer::GetInstance()->StartServer(static_cast<unsigned short>(port & 0xFFFF),
                                                  *this);
        reset.dismiss();
        return PDU_OK;
    });
}

void CPduMan::stopsrv()
{
    std::lock_guard<std::mutex> service(m_mtxService);
    if (!g_bRunServer) return;
    PDU_GUARDED(sSource, [&] {
        stoplog();
        g_bRunServer = false;
        {
            std::lock_guard<std::recursive_mutex> lock(muDevice);
            for (auto& entry : m_mapDevice) entry.second->close();
            m_mapDevice.clear();
        }
        CDeviceServer::GetInstance()->StopServer();
        PDU_LOG(sSource, "server stoped...");
        return PDU_OK;
    });
}

bool CPduMan::running() const { return g_bRunServer; }

int CPduMan::port() const
{
    std::lock_guard<std::mutex> service(m_mtxService);
    return g_bRunServer ? CDeviceServer::GetInstance()->port() : 0;
}

bool CPduMan::enter(const DevicePtr& connection, std::vector<COfflineNote>& offline)
{
    if (AddDevClient(connection, offline) != 0) return false;
    // The end of this identifier's previous connection may be on its way to the host from
    // that connection's thread: it goes first.
    WaitOfflineReported(connection->m_sId, nReportWait);
    return true;
}

void CPduMan::leave(const CDeviceConnection* connection, const char* reason)
{
    std::vector<OfflineNote> offline;
    RemvoeDevClient(connection, reason, offline);
    for (const auto& note : offline) CDeviceEvents::Offline(note.sId, note.sIp, note.reason);
    OfflineReported(offline);
}

void CPduMan::displace(const std::string& id, const CDeviceConnection* login)
{
    CloseEarlier(id, login);
}

int CPduMan::AddDevClient(const DevicePtr& connection, std::vector<OfflineNote>& offline)
{
    if (connection->m_sId.empty()) return -1;
    std::lock_guard<std::recursive_mutex> lock(muDevice);
    // A login that completes while a stop empties the map must not leave an entry behind: the
    // stop clears the run flag before it takes muDevice. One that completes after the next
    // start finds the flag set again, but its connection closed: a stop closes every
    // connection of its run before it returns.
    if (!g_bRunServer || !connection->isOpen()) return -1;
    const std::string& id = connection->m_sId;
    const std::string previous = connection->m_sRegisteredId;
    if (!previous.empty() && previous != id) {
        auto it = m_mapDevice.find(previous);
        if (it != m_mapDevice.end() && it->second == connection) m_mapDevice.erase(it);
        auto told = m_mapAnnounced.find(previous);
        if (told != m_mapAnnounced.end() && told->second == connection) {
            offline.push_back({previous, connection->m_sIp, "replaced"});
            m_mapAnnounced.erase(told);
        }
    }
    auto told = m_mapAnnounced.find(id);
    if (told != m_mapAnnounced.end() && told->second != connection) {
        const DevicePtr& earlier = told->second;
        auto it = m_mapDevice.find(id);
        // Still reachable: this login takes its place. Already out of the map (a stop or a
        // disconnect): its own reason stands.
        const bool bReachable = it != m_mapDevice.end() && it->second == earlier;
        const char* why = earlier->closeReason();
        offline.push_back({id, earlier->m_sIp, bReachable || !why ? "replaced" : why});
        if (bReachable) earlier->close("replaced");
        earlier->m_sRegisteredId.clear();
    }
    m_mapDevice[id] = connection;
    m_mapAnnounced[id] = connection;
    connection->m_sRegisteredId = id;
    return 0;
}

void CPduMan::RemvoeDevClient(const CDeviceConnection* connection, const char* reason,
                              std::vector<OfflineNote>& offline)
{
    std::lock_guard<std::recursive_mutex> lock(muDevice);
    for (auto it = m_mapDevice.begin(); it != m_mapDevice.end();) {
        if (it->second.get() == connection)
            it = m_mapDevice.erase(it);
        else
            ++it;
    }
    auto told = m_mapAnnounced.find(connection->m_sRegisteredId);
    if (told != m_mapAnnounced.end() && told->second.get() == connection) {
        offline.push_back({told->first, connection->m_sIp, reason});
        {
            std::lock_guard<std::mutex> reporting(m_mtxReporting);
            m_setReporting.insert(told->first);
        }
        m_mapAnnounced.erase(told);
    }
}

void CPduMan::OfflineReported(const std::vector<OfflineNote>& offline)
{
    if (offline.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_mtxReporting);
        for (const auto& note : offline) {
            auto it = m_setReporting.find(note.sId);
            if (it != m_setReporting.end()) m_setReporting.erase(it);
        }
    }
    m_cvReported.notify_all();
}

void CPduMan::WaitOfflineReported(const std::string& id, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mtxReporting);
    m_cvReported.wait_for(lock, timeout, [&] { return m_setReporting.count(id) == 0; });
}

void CPduMan::RemvoeDevClient(const CDeviceConnection* connection)
{
    std::vector<OfflineNote> offline;
    RemvoeDevClient(connection, "closed", offline);
}

void CPduMan::CloseEarlier(const std::string& id, const CDeviceConnection* login)
{
    std::lock_guard<std::recursive_mutex> lock(muDevice);
    auto it = m_mapDevice.find(id);
    if (it != m_mapDevice.end() && it->second.get() != login) it->second->close("replaced");
}

CPduMan::DevicePtr CPduMan::FindDevice(const char* id)
{
    std::lock_guard<std::recursive_mutex> lock(muDevice);
    auto it = m_mapDevice.find(id);
    return it == m_mapDevice.end() ? nullptr : it->second;
}

int CPduMan::FindOnlineDevice(const char* id, DevicePtr& device)
{
    device = FindDevice(id);
    if (!device) return PDU_E_NO_DEVICE;
    return device->m_bOnline ? PDU_OK : PDU_E_OFFLINE;
}

int CPduMan::get_device_list(char* buffer, int* length)
{
    if (!buffer) return PDU_E_NULL_ARG;
    if (!length) return PDU_E_NULL_LENGTH;
    return PDU_GUARDED(sSource, [&] {
        // Null until the first online entry, so a map with no online device lists as "null".
        Json::Value list;
        {
            std::lock_guard<std::recursive_mutex> lock(muDevice);
            if (m_mapDevice.empty()) return PDU_E_NO_DEVICES;
            for (const auto& entry : m_mapDevice)
                if (entry.second->m_bOnline) list.append(entry.second->Describe());
        }
        std::string text = CJsonWriter::write(list);
        int nLength = static_cast<int>(text.size());
        int nCapacity = *length;
        *length = nLength;
        if (nCapacity < nLength) return PDU_E_BUFFER;
        std::memset(buffer, 0, static_cast<std::size_t>(nCapacity));
        std::memcpy(buffer, text.data(), text.size());
        return PDU_OK;
    });
}

int CPduMan::set_switch(const char* id, const int* outlets, int action)
{
    if (!id || !outlets) return PDU_E_NULL_ARG;
    return PDU_GUARDED(sSource, [&]() -> int {
        DevicePtr device = FindDevice(id);
        if (!device) return PDU_E_NO_DEVICE;
        int nMask = 0;
        for (int i = 0; i < 8; ++i)
            if (outlets[i] == 1) nMask |= 1 << i;
        PDU_LOG(sSource, "set_switch:%d", nMask);
        return device->Switch(action == 1, nMask);
    });
}

int CPduMan::get_switch(const char* id, int* outlets)
{
    if (!id || !outlets) return PDU_E_NULL_ARG;
    return PDU_GUARDED(sSource, [&]() -> int {
        DevicePtr device = FindDevice(id);
        if (!device) return PDU_E_NO_DEVICE;
        device->m_switch.CopyStates(outlets);
        return device->m_switch.m_nIoTotal.load();
    });
}

namespace {
// A text for a host buffer of nCapacity bytes: when it fits, the whole buffer is zeroed and the
// text copied to its start (a NUL follows only when the buffer is longer); otherwise the needed
// length goes to *length.
int copyToHost(const std::string& text, char* buffer, int nCapacity, int* length)
{
    int nLength = static_cast<int>(text.size());
    if (nLength > nCapacity) {
        *length = nLength;
        return PDU_E_BUFFER;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(nCapacity));
    std::memcpy(buffer, text.data(), text.size());
    return PDU_OK;
}
}  // namespace

int CPduMan::get_pvc_block(const char* id, char* buffer, int* length)
{
    if (!id || !buffer) return PDU_E_NULL_ARG;
    if (!length) return PDU_E_NULL_LENGTH;
    int nCapacity = *length;
    if (nCapacity < 1) return PDU_E_BUFFER;
    return PDU_GUARDED(sSource, [&]() -> int {
        DevicePtr device;
        if (int nFound = FindOnlineDevice(id, device)) return nFound;
        std::string json;
        if (int nResult = device->RequestTelemetry(json)) return nResult;
        return copyToHost(json, buffer, nCapacity, length);
    });
}

int CPduMan::get_pvc_noblock(const char* id, pdu_callback_t callback)
{
    if (!id) return PDU_E_NULL_ARG;
    if (!callback) return PDU_E_NULL_CALLBACK;
    return PDU_GUARDED(sSource, [&]() -> int {
        DevicePtr device;
        if (int nFound = FindOnlineDevice(id, device)) return nFound;
        return device->FollowTelemetry(callback);
    });
}

int CPduMan::set_war_callback(const char* id, pdu_callback_t callback)
{
    if (!id) return PDU_E_NULL_ARG;
    if (!callback) return PDU_E_NULL_CALLBACK;
    return PDU_GUARDED(sSource, [&]() -> int {
        // Looked up, checked and stored under one hold of the lock: the entry can be neither
        // removed nor replaced by a newer login in between.
        std::lock_guard<std::recursive_mutex> lock(muDevice);
        DevicePtr device;
        if (int nFound = FindOnlineDevice(id, device)) return nFound;
        return device->SetWarningCallback(callback);
    });
}

int CPduMan::set_log(int on)
{
    return PDU_GUARDED(sSource, [&] {
        if (on == 1)
            initRunLog("./", 10, 1, 10, false, true, true);
        else
            stoplog();
        return PDU_OK;
    });
}

int CPduMan::add_device_credentials(const char* id, const char* user, const char* password)
{
    if (!id || !*id || (user && !password)) return PDU_E_NULL_ARG;
    return PDU_GUARDED(sSource, [&] {
        const std::string sUser = user ? user : "";
        CDeviceServer::GetInstance()->credentials().setForDevice(id, user ? &sUser : nullptr,
                                                                 user ? password : "");
        return PDU_OK;
    });
}

int CPduMan::disconnect(const char* id)
{
    if (!id) return PDU_E_NULL_ARG;
    return PDU_GUARDED(sSource, [&] {
        std::lock_guard<std::recursive_mutex> lock(muDevice);
        auto it = m_mapDevice.find(id);
        if (it == m_mapDevice.end()) return PDU_E_NO_DEVICE;
        // Out of the map at once, so that no request finds it any more; its loop reports the
        // end when it returns.
        DevicePtr device = it->second;
        m_mapDevice.erase(it);
        device->close("disconnected");
        return PDU_OK;
    });
}

int CPduMan::set_device_credentials(const char* user, const char* password)
{
    if (!user || !password) return PDU_E_NULL_ARG;
    return PDU_GUARDED(sSource, [&] {
        CDeviceServer::GetInstance()->credentials().setExplicit(user, password);
        return PDU_OK;
    });
}
