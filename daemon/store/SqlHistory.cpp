/*
 * Collects telemetry points and warnings in memory, writes them in batches and reads them back as
 * JSON or warning objects. The two add methods only append to vectors under m_mutex; flush() swaps
 * the vectors out and writes their content in one transaction, translating device names to ids of
 * the devices table. history() and warnings() query the reader connection, so they see only what a
 * flush has committed. Points are trimmed by age in prune(), warnings by number in flush().
 */
#include "SqlHistory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "../json/CompactJson.h"
#include "../model/JsonText.h"
#include "../model/Telemetry.h"
#include "SqliteConnection.h"
#include "StateDatabase.h"
#include "StoreError.h"

namespace pdulinkd {

namespace {

// Keeps each delete transaction short so that other writes get their turn: 250 devices take three
// commits, of 100, 100 and 50.
constexpr std::size_t nPruneDevicesPerCommit = 100;

// A warning as a row keeps it: the device's code, and its items as compact JSON.
SWarning warningOf(double time, const std::string& code, const std::string& items)
{
    SWarning w;
    w.time = time;
    w.code = code;
    w.kind = SWarning::kindOf(code);
    std::string error;
    auto parsed = parseJson(items, error);
    // Items that do not parse to an object are left at their default, so such a row still yields
    // its time, code and kind.
    if (parsed && parsed->isObject()) w.items = *parsed;
    return w;
}

// The devices table's id of a name, made when new. Called inside a write.
std::int64_t deviceId(CSqliteConnection& c, const std::string& name,
                      std::unordered_map<std::string, std::int64_t>& known)
{
    // The caller's map saves the queries for a device met before in the same write.
    auto it = known.find(name);
    if (it != known.end()) return it->second;
    // Does nothing for a name that exists, so the select below finds the id in both cases.
    c.statement("INSERT OR IGNORE INTO devices(name) VALUES(?)").bind(1, name).run();
    CSqliteStatement& s = c.statement("SELECT id FROM devices WHERE name = ?");
    s.bind(1, name);
    if (!s.step()) throw CStoreError("device " + name + " has no row");
    std::int64_t id = s.integer(0);
    s.reset();
    return known[name] = id;
}

}  // namespace

CSqlHistory::CSqlHistory(CStateDatabase& db, double keepHours) : m_db(db), m_keepS(keepHours * 3600)
{
}

void CSqlHistory::addTelemetry(const std::string& id, const STelemetry& report)
{
    // A window of zero hours or less turns off points only; warnings are still queued.
    if (m_keepS <= 0) return;
    Values values{static_cast<float>(report.powerW), static_cast<float>(report.currentA),
                  static_cast<float>(report.voltageV)};
    // Outlet 1 goes to index 3 and outlet 8 to index 10. history() reads the same positions, so a
    // change of layout must be made in both.
    for (std::size_t i = 0; i < 8; ++i)
        values[3 + i] = static_cast<float>(report.outletCurrentA[i]);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The limit counts both queues together, and it is the new report that is dropped, not the
    // oldest one waiting.
    if (m_points.size() + m_warnings.size() >= nMaxQueued) {
        ++m_nDropped;
        return;
    }
    // The time is rounded to the millisecond, 12.3456 s becoming 12346. Two reports of a device in
    // the same millisecond share a key, and the later one replaces the earlier.
    m_points.push_back({id, std::llround(report.time * 1000), values});
}

void CSqlHistory::addWarning(const std::string& id, const SWarning& warning)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_points.size() + m_warnings.size() >= nMaxQueued) {
        ++m_nDropped;
        return;
    }
    m_warnings.push_back({id, warning});
}

void CSqlHistory::flush()
{
    // Shared pointers keep the batch alive if the write runs after flush() has given up, and
    // copying the write then copies no rows.
    auto points = std::make_shared<std::vector<SPoint>>();
    auto warnings = std::make_shared<std::vector<SDeviceWarning>>();
    std::uint64_t dropped = 0;
    {
        // Swapping takes the same short time however much is queued, so adders are not held up by
        // the disk; it also sets the drop counter back to 0.
        std::lock_guard<std::mutex> lock(m_mutex);
        points->swap(m_points);
        warnings->swap(m_warnings);
        std::swap(dropped, m_nDropped);
    }
    if (dropped > 0)
        m_db.report(std::to_string(dropped) + " reports and warnings were dropped, more than " +
                    std::to_string(nMaxQueued) + " waited to be written");
    if (points->empty() && warnings->empty()) return;
    std::string error;
    bool ok = m_db.writes().commit(
        [points, warnings](CSqliteConnection& c) {
            // Made anew on each run of the write: if its transaction is rolled back and the write
            // run again, ids of devices inserted the first time may no longer hold.
            std::unordered_map<std::string, std::int64_t> ids;
            for (const SPoint& p : *points)
                c.statement("INSERT OR REPLACE INTO history(device, time_ms, point) "
                            "VALUES(?, ?, ?)")
                    .bind(1, deviceId(c, p.device, ids))
                    .bind(2, p.timeMs)
                    .bindBlob(3, p.values.data(), sizeof(Values))
                    .run();
            std::unordered_map<std::string, std::int64_t> touched;
            for (const SDeviceWarning& w : *warnings) {
                std::int64_t device = deviceId(c, w.device, ids);
                touched[w.device] = device;
                c.statement("INSERT INTO warnings(device, time, type, text) VALUES(?, ?, ?, ?)")
                    .bind(1, device)
                    .bind(2, w.warning.time)
                    .bind(3, w.warning.code)
                    .bind(4, CCompactJson::write(w.warning.items))
                    .run();
            }
            // One trim per device, after all its inserts. The subquery finds the newest row beyond
            // the limit: with a limit of 3 and ids 1 to 5 it gives 2, so 3, 4 and 5 stay. With no
            // row beyond the limit it gives NULL, and nothing is deleted.
            for (const auto& [name, device] : touched)
                c.statement("DELETE FROM warnings WHERE device = ? AND id <= (SELECT id FROM "
                            "warnings WHERE device = ? ORDER BY id DESC LIMIT 1 OFFSET ?)")
                    .bind(1, device)
                    .bind(2, device)
                    .bind(3, static_cast<std::int64_t>(SDeviceView::nMaxWarnings))
                    .run();
        },
        error);
    // A failed batch is not put back into the queue.
    if (!ok)
        m_db.report(std::to_string(points->size()) + " reports and " +
                    std::to_string(warnings->size()) + " warnings were not kept: " + error);
}

void CSqlHistory::prune(double now)
{
    // The ids are copied first so that the reader's lock is released before the commits below are
    // waited for.
    std::vector<std::int64_t> devices;
    {
        CSqliteConnection& c = m_db.reader();
        auto lock = c.lock();
        CSqliteStatement& s = c.statement("SELECT id FROM devices");
        while (s.step()) devices.push_back(s.integer(0));
    }
    // For a window of 24 hours and now at 100000 s, the cutoff is 13600000 ms; a point exactly on
    // it stays, as history() also includes it.
    std::int64_t before = std::llround((now - m_keepS) * 1000);
    for (std::size_t at = 0; at < devices.size(); at += nPruneDevicesPerCommit) {
        std::size_t end = std::min(devices.size(), at + nPruneDevicesPerCommit);
        std::vector<std::int64_t> bite(devices.begin() + static_cast<std::ptrdiff_t>(at),
                                       devices.begin() + static_cast<std::ptrdiff_t>(end));
        std::string error;
        if (!m_db.writes().commit(
                [bite, before](CSqliteConnection& c) {
                    for (std::int64_t device : bite)
                        c.statement("DELETE FROM history WHERE device = ? AND time_ms < ?")
                            .bind(1, device)
                            .bind(2, before)
                            .run();
                },
                error)) {
            m_db.report("old history was not pruned: " + error);
            // The remaining devices are left to a later call, which starts again from the full
            // list.
            return;
        }
    }
}

Json::Value CSqlHistory::history(const std::string& id, double since, double now) const
{
    Json::Value points(Json::arrayValue);
    CSqliteConnection& c = m_db.reader();
    auto lock = c.lock();
    try {
        // The bound since is exclusive, so a caller can pass the time of its last point and get
        // only newer ones. The window's bound hides points that have expired but are not pruned
        // yet.
        CSqliteStatement& s = c.statement(
            "SELECT h.time_ms, h.point FROM history h JOIN devices d ON h.device = d.id "
            "WHERE d.name = ? AND h.time_ms > ? AND h.time_ms >= ? ORDER BY h.time_ms");
        s.bind(1, id)
            .bind(2, static_cast<std::int64_t>(std::llround(since * 1000)))
            .bind(3, static_cast<std::int64_t>(std::llround((now - m_keepS) * 1000)));
        while (s.step()) {
            std::string blob = s.blob(1);
            Values values{};
            // A blob of any other size cannot fill the 11 floats and is skipped. The bytes are
            // copied because a string's buffer need not be aligned for floats.
            if (blob.size() != sizeof values) continue;
            std::memcpy(values.data(), blob.data(), sizeof values);
            Json::Value v(Json::objectValue);
            v["time"] = static_cast<double>(s.integer(0)) / 1000;
            // Kept as floats; written as the readings they stand for, not as their doubles.
            v["power_w"] = CCompactJson::decimal(values[0]);
            v["current_a"] = CCompactJson::decimal(values[1]);
            v["voltage_v"] = CCompactJson::decimal(values[2]);
            Json::Value outlets(Json::arrayValue);
            for (std::size_t i = 0; i < 8; ++i) outlets.append(CCompactJson::decimal(values[3 + i]));
            v["outlet_current_a"] = outlets;
            points.append(v);
        }
    } catch (const CStoreError& e) {
        // Points read before the failure are still returned, and the result has its points array
        // in any case, empty for an unknown device.
        m_db.report("the history of " + id + " could not be read: " + e.what());
    }
    Json::Value out(Json::objectValue);
    out["points"] = points;
    return out;
}

std::deque<SWarning> CSqlHistory::warnings(const std::string& id) const
{
    std::deque<SWarning> out;
    CSqliteConnection& c = m_db.reader();
    auto lock = c.lock();
    try {
        CSqliteStatement& s =
            c.statement("SELECT w.time, w.type, w.text FROM warnings w JOIN devices d ON "
                        "w.device = d.id WHERE d.name = ? ORDER BY w.id DESC LIMIT ?");
        // Newest first, so the limit cuts off the oldest.
        s.bind(1, id).bind(2, static_cast<std::int64_t>(SDeviceView::nMaxWarnings));
        while (s.step()) out.push_back(warningOf(s.real(0), s.text(1), s.text(2)));
    } catch (const CStoreError& e) {
        m_db.report("the warnings of " + id + " could not be read: " + e.what());
    }
    return out;
}

}  // namespace pdulinkd
