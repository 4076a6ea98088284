#ifndef PDULINK_MANAGER_PDUMAN_H
#define PDULINK_MANAGER_PDUMAN_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "DeviceOwner.h"
#include "pdulink.h"

class CDeviceConnection;

// Set while the service runs; every receive loop reads it before each receive.
extern PDU_API std::atomic<bool> g_bRunServer;
// Guards the device map and the identity fields of the connections in it. Held for look-ups and
// changes only: nothing sends, waits, logs or calls the host while holding it.
extern PDU_API std::recursive_mutex muDevice;

// The process-wide device manager behind the exported functions: the start and stop of the
// service and the map of logged-in devices, which the connections reach as their owner. It
// checks arguments, looks devices up and copies results into the host's buffers; the requests
// themselves are the connections'. Created on first use; destroyed at unload by its collector.
class CPduMan final : public IDeviceOwner {
public:
    using DevicePtr = std::shared_ptr<CDeviceConnection>;

    // The manager, created on the first call; null once the collector has destroyed it at unload
    // (device threads that end late must not create a new one).
    static CPduMan* GetInstance();

    int startsrv(int port);
    // The bound port while the service runs, else 0.
    int port() const;
    void stopsrv();
    int get_device_list(char* buffer, int* length);
    int set_switch(const char* id, const int* outlets, int action);
    int get_switch(const char* id, int* outlets);
    int get_pvc_block(const char* id, char* buffer, int* length);
    int get_pvc_noblock(const char* id, pdu_callback_t callback);
    int set_war_callback(const char* id, pdu_callback_t callback);
    int set_log(int on);
    int set_device_credentials(const char* user, const char* password);
    int add_device_credentials(const char* id, const char* user, const char* password);
    int disconnect(const char* id);

    using OfflineNote = COfflineNote;

    // The connections' owner, on their threads: enter registers an accepted login
    // (AddDevClient) and waits for the report of its identifier's earlier end; leave removes an
    // ended connection (RemvoeDevClient) and tells the host; displace is CloseEarlier.
    bool running() const override;
    bool enter(const DevicePtr& connection, std::vector<COfflineNote>& offline) override;
    void leave(const CDeviceConnection* connection, const char* reason) override;
    void displace(const std::string& id, const CDeviceConnection* login) override;

    // Connection threads: a login registers its connection under its identifier; -1 and nothing
    // registered without an identifier or while the service is stopped. The latest login under
    // an identifier wins: the connection it replaces is closed. A connection has one identity,
    // so a login under another identifier moves its registration. `offline` receives the ends
    // the host is to hear of before this login's online event.
    int AddDevClient(const DevicePtr& connection, std::vector<OfflineNote>& offline);
    // The end of a loop removes every entry that refers to the connection; `offline` receives
    // its offline event, with `reason`, unless the host has heard of its end already.
    void RemvoeDevClient(const CDeviceConnection* connection, const char* reason,
                         std::vector<OfflineNote>& offline);
    void RemvoeDevClient(const CDeviceConnection* connection);
    // Connection threads. The end of a loop has emitted the offline events RemvoeDevClient
    // gave it; a login waits (at most `timeout`) until the end of its identifier's previous
    // connection has been reported, so that its online event comes after that offline one.
    void OfflineReported(const std::vector<OfflineNote>& offline);
    void WaitOfflineReported(const std::string& id, std::chrono::milliseconds timeout);
    // Connection thread, for an accepted login that waits for a device slot: closes the other
    // connection registered under id, which the login is about to replace.
    void CloseEarlier(const std::string& id, const CDeviceConnection* login);

    // A share of the connection registered under id, or null; the share keeps it valid for as
    // long as the caller uses it, whatever the device does meanwhile.
    DevicePtr FindDevice(const char* id);
    // FindDevice for requests that need the device online: 0, -6 not registered, -10 offline.
    int FindOnlineDevice(const char* id, DevicePtr& device);

private:
    CPduMan() = default;
    ~CPduMan();

    // Destroys the manager when the library is unloaded or the process ends.
    class GC {
    public:
        ~GC();
    };

    std::map<std::string, DevicePtr> m_mapDevice;  // guarded by muDevice
    // What the host was told: identifier -> the connection announced online under it and not
    // yet announced offline. Holds every entry of the device map, and also connections that a
    // stop or pdu_disconnect took out of the map but whose loops have not ended yet: whichever
    // comes first, the end of that loop or a new login under the identifier, reports the end,
    // so the host always hears offline before the next online. Guarded by muDevice.
    std::map<std::string, DevicePtr> m_mapAnnounced;
    // Identifiers whose offline event an ending connection is emitting right now; entered
    // under muDevice (with the removal from m_mapAnnounced), left once the event is out.
    std::mutex m_mtxReporting;
    std::condition_variable m_cvReported;
    std::multiset<std::string> m_setReporting;  // guarded by m_mtxReporting
    mutable std::mutex m_mtxService;                     // one start or stop at a time

    static std::atomic<CPduMan*> m_pInstance;
    static std::atomic<bool> m_bCollected;
    static GC m_gc;
};

#endif
