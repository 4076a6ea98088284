#ifndef PDULINKD_LIBRARY_BRIDGE_H
#define PDULINKD_LIBRARY_BRIDGE_H

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace pdulinkd {

class CDeviceCache;
class CEventHub;
class CLocalCommands;

// Where the library's callbacks land. They run on library threads and only hand data on:
// a short update of the cache, an event for the hub, or a task for the device's command
// queue (registering a new connection's warning and telemetry callbacks, which must not run
// on the library's thread). The library's callbacks are process-wide, so one bridge is
// attached at a time; detach() after the library service stopped.
class CLibraryBridge {
public:
    CLibraryBridge(CDeviceCache& cache, CEventHub& hub);

    // Registers the process-wide callbacks and routes them to this bridge.
    void attach(CLocalCommands& commands);
    void detach();

    // Counted refusals by reason ("credentials", "unconfigured", "bad_id", ...).
    std::map<std::string, std::uint64_t> loginsRefused() const;

    static void onEvent(const char* id, const char* text, int length);
    static void onOutlets(const char* id, const char* text, int length);
    static void onTelemetry(const char* id, const char* text, int length);
    static void onWarning(const char* id, const char* text, int length);

private:
    void event(const std::string& id, const std::string& text);
    void outlets(const std::string& id, const std::string& text);
    void telemetry(const std::string& id, const std::string& text);
    void warning(const std::string& id, const std::string& text);
    void online(const std::string& id, const std::string& ip, const std::string& type,
                const std::string& device);

    CDeviceCache& m_cache;
    CEventHub& m_hub;
    CLocalCommands* m_commands = nullptr;
    mutable std::mutex m_mutex;
    std::map<std::string, std::uint64_t> m_refused;

    static std::atomic<CLibraryBridge*> s_active;
};

}  // namespace pdulinkd

#endif
