/*
 * Turns the library's C callbacks into cache updates, log lines and hub events. A static entry
 * point finds the attached bridge through s_active, copies the text and passes it to the matching
 * member method, which parses it and drops what it cannot use. The cache is updated before the hub
 * hears of a change, so a subscriber that reads the cache on an event finds the new state. attach
 * must come before any login is handled, because online uses the command queue it sets.
 */
#include "LibraryBridge.h"

#include <memory>

#include "Clock.h"
#include "DeviceCache.h"
#include "EventHub.h"
#include "JsonText.h"
#include "LocalCommands.h"
#include "LogEvent.h"
#include "pdulink.h"

namespace pdulinkd {

// The callbacks carry no context pointer, so this static one leads them to the bridge. While it is
// null, they do nothing.
std::atomic<CLibraryBridge*> CLibraryBridge::s_active{nullptr};

namespace {

// Copies by length, so the text needs no terminating zero; null or a length of zero or less gives
// an empty string.
std::string textOf(const char* text, int length)
{
    if (!text || length <= 0) return {};
    return std::string(text, static_cast<std::size_t>(length));
}

// A missing key and a value that is not a string both give an empty string. v must be an object.
std::string member(const Json::Value& v, const char* name)
{
    const Json::Value& m = v[name];
    return m.isString() ? m.asString() : std::string();
}

// Bit i stands for entry i: 5 gives on, off, on and then five times off. A negative value gives
// eight times unknown.
Json::Value outletStates(int io8)
{
    Json::Value states(Json::arrayValue);
    for (int i = 0; i < 8; ++i) states.append(io8 < 0 ? "unknown" : (io8 >> i) & 1 ? "on" : "off");
    return states;
}

}  // namespace

CLibraryBridge::CLibraryBridge(CDeviceCache& cache, CEventHub& hub) : m_cache(cache), m_hub(hub)
{
}

void CLibraryBridge::attach(CLocalCommands& commands)
{
    m_commands = &commands;
    // Set after m_commands and before the callbacks are registered, so the first callback already
    // finds a bridge that can queue work.
    s_active.store(this);
    pdu_set_event_callback(&CLibraryBridge::onEvent);
    pdu_set_outlet_callback(&CLibraryBridge::onOutlets);
}

void CLibraryBridge::detach()
{
    // The callbacks are taken back before the pointer is cleared, the reverse of attach.
    pdu_set_event_callback(nullptr);
    pdu_set_outlet_callback(nullptr);
    s_active.store(nullptr);
}

std::map<std::string, std::uint64_t> CLibraryBridge::loginsRefused() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refused;
}

void CLibraryBridge::onEvent(const char* id, const char* text, int length)
{
    // The pointer is loaded once, so the check and the call use the same value even if detach
    // clears it in between.
    if (CLibraryBridge* b = s_active.load()) b->event(id ? id : "", textOf(text, length));
}

void CLibraryBridge::onOutlets(const char* id, const char* text, int length)
{
    if (CLibraryBridge* b = s_active.load()) b->outlets(id ? id : "", textOf(text, length));
}

// Not registered by attach, as the library takes the telemetry callback with each request.
void CLibraryBridge::onTelemetry(const char* id, const char* text, int length)
{
    if (CLibraryBridge* b = s_active.load()) b->telemetry(id ? id : "", textOf(text, length));
}

// Registered for each device by the task that online queues.
void CLibraryBridge::onWarning(const char* id, const char* text, int length)
{
    if (CLibraryBridge* b = s_active.load()) b->warning(id ? id : "", textOf(text, length));
}

// Text that is not a JSON object and kinds other than the three handled are ignored.
void CLibraryBridge::event(const std::string& id, const std::string& text)
{
    std::string error;
    auto v = parseJson(text, error);
    if (!v || !v->isObject()) return;
    std::string kind = member(*v, "event");
    if (kind == "online") {
        online(id, member(*v, "ip"), member(*v, "type"), member(*v, "device"));
    } else if (kind == "offline") {
        double now = nowUnix();
        // If the cache returns false, the event is neither logged nor published.
        if (!m_cache.offline(id, now)) return;
        CLogEvent(ELogLevel::info, "device_offline")
            .add("device", id)
            .add("source", member(*v, "ip"))
            .add("reason", member(*v, "reason"))
            .emit();
        Json::Value data(Json::objectValue);
        data["id"] = id;
        data["online"] = false;
        data["ip"] = member(*v, "ip");
        data["reason"] = member(*v, "reason");
        data["time"] = now;
        m_hub.publish("presence", data);
    } else if (kind == "login_refused") {
        const Json::Value& suppressed = (*v)["suppressed"];
        // The event itself counts as one: with 3 suppressed, n is 4; with the field missing, it is
        // 1.
        std::uint64_t n = 1 + (suppressed.isUInt() ? suppressed.asUInt() : 0);
        // The library holds these to a burst of 10 and then 10 a second, so neither can a
        // stranger flood the log; the count says how many this line stands for.
        CLogEvent(ELogLevel::warning, "login_refused")
            .add("device", id)
            .add("source", member(*v, "ip"))
            .add("reason", member(*v, "reason"))
            .add("count", static_cast<long long>(n))
            .emit();
        // Guards only m_refused, which loginsRefused copies on another thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refused[member(*v, "reason")] += n;
    }
}

void CLibraryBridge::online(const std::string& id, const std::string& ip,
                            const std::string& type, const std::string& device)
{
    double now = nowUnix();
    m_cache.online(id, ip, type, device, now);
    CLogEvent(ELogLevel::info, "device_online")
        .add("device", id)
        .add("source", ip)
        .add("type", type)
        .emit();
    Json::Value data(Json::objectValue);
    data["id"] = id;
    data["online"] = true;
    data["ip"] = ip;
    data["type"] = type;
    data["device"] = device;
    data["time"] = now;
    m_hub.publish("presence", data);
    // A new connection has no warning callback yet; its queue registers it, off this library
    // thread. The first telemetry request is the poller's, a moment later: a command right
    // behind the login reply would reach some devices in the same read as that reply.
    m_commands->enqueue(id, [id](bool cancelled) {
        // Runs later on the device's queue, so id is captured by value. A task that was stopped or
        // outlived its deadline registers nothing.
        if (!cancelled) pdu_set_war_callback(id.c_str(), &CLibraryBridge::onWarning);
    });
}

void CLibraryBridge::outlets(const std::string& id, const std::string& text)
{
    std::string error;
    auto v = parseJson(text, error);
    if (!v || !v->isObject() || !(*v)["io8"].isInt()) return;
    // Keeps the low eight bits, so 0x1ff becomes 0xff and a negative number never reaches
    // outletStates.
    int io8 = (*v)["io8"].asInt() & 0xff;
    int total = (*v)["total"].isInt() ? (*v)["total"].asInt() : 0;
    m_cache.outlets(id, io8, total, nowUnix());
    Json::Value data(Json::objectValue);
    data["id"] = id;
    data["io8"] = io8;
    data["states"] = outletStates(io8);
    data["reason"] = member(*v, "reason");
    m_hub.publish("outlets", data);
}

void CLibraryBridge::telemetry(const std::string& id, const std::string& text)
{
    // Filled in while only this method holds it, then handed to the cache.
    auto report = std::make_shared<STelemetry>();
    if (!STelemetry::parse(text, nowUnix(), *report)) return;
    Json::Value data(Json::objectValue);
    data["id"] = id;
    // The JSON is built before the report is moved into the cache; afterwards the pointer here is
    // empty.
    data["telemetry"] = report->toJson();
    m_cache.telemetry(id, std::move(report));
    m_hub.publish("telemetry", data);
}

void CLibraryBridge::warning(const std::string& id, const std::string& text)
{
    SWarning w = SWarning::fromLibrary(text, nowUnix());
    // Taken before w is moved away below.
    Json::Value data = w.toJson();
    data["id"] = id;
    m_cache.warning(id, std::move(w));
    m_hub.publish("warning", data);
}

}  // namespace pdulinkd
