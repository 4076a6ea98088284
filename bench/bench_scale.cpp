// Scale: N devices logged in at once, each sending only its heartbeat, against the library and
// against two raw servers that speak just enough of the protocol for the same swarm (one epoll
// loop; one thread per connection). Each server and each N runs in a process of its own (clean
// memory, thread and CPU figures), and its devices in another (descriptors of their own).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchOptions.h"
#include "BenchService.h"
#include "ChildProcess.h"
#include "DeviceSwarm.h"
#include "PresenceCount.h"
#include "ProcessStats.h"
#include "RawEpollServer.h"
#include "RawThreadServer.h"
#include "ResultTable.h"
#include "StartLog.h"
#include "pdulink.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Descriptors the phase keeps for itself beside one per connection.
constexpr std::size_t nReservedFds = 64;
// A storm that logs in no further device for this long has met a limit: it is reported, not
// waited out.
constexpr seconds stallTimeout(20);
// Bounds the whole storm even while logins still trickle in. It is shorter than the 600 s that
// runChild passes when it reads a phase's output.
constexpr seconds stormTimeout(300);

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User plus system time of this process, all its threads included. Child processes are not in
// RUSAGE_SELF, so the swarm's work is left out. A time of 1 s and 250000 µs becomes 1.25.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto toSeconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// One line of the text protocol that runChild parses. The key must hold no space, because it is
// read as one word; the value may, because it is the rest of the line. The flush hands each figure
// on at once, so figures printed before a later failure still arrive.
void figure(const std::string& key, const std::string& value)
{
    std::cout << "fig " << key << " " << value << "\n" << std::flush;
}

// Times 21 calls and returns their median, so a few slow calls do not shift the figure.
double listMilliseconds()
{
    std::string text = CBenchService::list();
    // Sized once from the list as it is now, plus one byte. That fits the later calls as long as
    // the list does not grow, which is why this runs while the devices are held.
    std::vector<char> buffer(text.size() + 1);
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
        int length = static_cast<int>(buffer.size());
        auto start = Clock::now();
        pdu_get_device_list(buffer.data(), &length);
        times.push_back(secondsSince(start) * 1000.0);
    }
    // Puts the median at index 10 without a full sort: ten of the 21 times before it are no
    // greater, ten after it no smaller.
    std::nth_element(times.begin(), times.begin() + 10, times.end());
    return times[10];
}

// Waits until `count` reaches n. False when it stalls (no growth for stallTimeout) or the whole
// storm takes longer than stormTimeout; `reached` is the count then.
bool waitCount(const std::function<std::size_t()>& count, std::size_t n, std::size_t& reached)
{
    const auto start = Clock::now();
    auto lastGrowth = start;
    reached = 0;
    // The count is stored in the loop condition, so `reached` holds the last value read here on
    // either return. With n at 0 the wait succeeds at once.
    while ((reached = count()) < n) {
        auto now = Clock::now();
        if (now - lastGrowth >= stallTimeout || now - start >= stormTimeout) return false;
        std::this_thread::sleep_for(milliseconds(2));
        // A second reading after the sleep restarts the stall clock when the count has risen above
        // `reached`. A count stuck at 9990 of 10000 therefore ends the wait about 20 s after its
        // last rise.
        if (count() > reached) lastGrowth = Clock::now();
    }
    return true;
}

// The storm and the hold against one server, the same for all three: prints the figures, or
// "skip <why>" when not every device logged in (whileHeld does not run then).
struct Target {
    std::uint16_t port;
    // Polled from waitCount about every 2 ms while the server is taking logins, so it should stay
    // cheap.
    std::function<std::size_t()> loggedIn;
};

// whileHeld runs once every device is logged in and the hold is over, before the devices leave.
void storm(const Target& target, int n, milliseconds heartbeat, long nHold,
           const std::function<void()>& whileHeld = [] {})
{
    // Memory and thread count are read before the swarm starts, so that the server's own base is
    // not charged to the devices.
    const std::size_t rssBefore = CProcessStats::residentBytes();
    figure("threads0", std::to_string(CProcessStats::threadCount()));
    const auto start = Clock::now();
    // The --swarm option leads main into its device branch. The clock starts before this line, so
    // the start of that process is part of the storm time.
    CChildProcess swarm({"--swarm=" + std::to_string(n), "--port=" + std::to_string(target.port),
                         "--heartbeat-ms=" + std::to_string(heartbeat.count())});
    std::size_t reached = 0;
    if (!waitCount(target.loggedIn, static_cast<std::size_t>(n), reached)) {
        std::cout << "skip " << reached << " of " << n << " logged in, then none more for "
                  << stallTimeout.count() << " s\n";
        // Returning here leaves out every later figure. runChild stores the skip line as the
        // reason, and the tables show "-" for the missing keys.
        return;
    }
    figure("storm_s", CResultTable::number(secondsSince(start), 2));
    const std::size_t rssAfter = CProcessStats::residentBytes();
    // Growth of 40,960,000 bytes over 10000 devices is 40000 KiB, or 4.00 per device. The sizes
    // are unsigned, so a shrunken process is taken as 0 instead of wrapping round to a huge
    // number.
    figure("rss_kib", CResultTable::number(
                          static_cast<double>(rssAfter > rssBefore ? rssAfter - rssBefore : 0) /
                              1024.0 / n,
                          2));
    figure("threadsN", std::to_string(CProcessStats::threadCount()));
    // Without a hold the key cpu_ms_per_s is never printed, and printIdleTable tests for just
    // that. With one, 0.6 s of CPU time over 30 s gives 20.00 ms per second.
    if (nHold > 0) {
        const double cpuBefore = cpuSeconds();
        std::this_thread::sleep_for(seconds(nHold));
        figure("cpu_ms_per_s",
               CResultTable::number((cpuSeconds() - cpuBefore) * 1000.0 / nHold, 2));
    }
    whileHeld();
    // The swarm is told to finish before its remaining output is read. Of that output only the
    // "dropped " line is passed on, without its eight-character prefix.
    swarm.finish();
    for (std::string line; swarm.readLine(line, seconds(10));)
        if (line.rfind("dropped ", 0) == 0) figure("dropped", line.substr(8));
}

int runLibrary(int n, milliseconds heartbeat, long nHold)
{
    // Listening starts before the service exists, so that logins are counted from the first one;
    // storm waits on this count.
    CPresenceCount::Listen();
    CStartLog startLog;
    CBenchService service(n);
    // Read after the service's constructor, when the start is in the log. A text here means that
    // the service would be measured under a limit it was not meant to have, so the phase is
    // skipped.
    const std::string refused = startLog.refusedLimit();
    startLog.stop();
    if (!refused.empty()) {
        std::cout << "skip the service was not configured for " << n << " devices: the run log "
                  << "says \"" << refused << "\"\n";
        // Still 0: the parent takes the reason from the skip line and needs no exit status for it.
        return 0;
    }
    Target target{service.port(),
                  [] { return static_cast<std::size_t>(CPresenceCount::Online()); }};
    storm(target, n, heartbeat, nHold, [n] {
        // Read while the devices are still held, so their planned departure at the end is not
        // counted as offline events.
        figure("offline_events", std::to_string(CPresenceCount::Offline()));
        // A cross-check of the online events against the service's own list. A difference is only
        // noted, and the figures stand.
        const std::size_t nListed = CBenchService::listed();
        if (nListed != static_cast<std::size_t>(n))
            std::cout << "note library: online events for " << n << " devices, but " << nListed
                      << " listed\n";
        figure("list_ms", CResultTable::number(listMilliseconds(), 2));
    });
    return 0;
}

int runPhase(const std::string& server, int nWanted, milliseconds heartbeat, long nHold)
{
    // With a limit of 1024 descriptors at most 960 devices run, as 64 are kept back. The smaller n
    // is passed on, so figures per device are divided by the number really run.
    std::size_t limit = CProcessStats::raiseOpenFileLimit();
    int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(nWanted),
                                                   limit - nReservedFds));
    if (n < nWanted)
        std::cout << "note " << server << ": " << nWanted << " devices asked for, " << n
                  << " run: the open-file limit is " << limit << "\n";
    if (server == "library") return runLibrary(n, heartbeat, nHold);
    if (server == "epoll") {
        CRawEpollServer raw;
        storm({raw.port(), [&raw] { return raw.loggedIn(); }}, n, heartbeat, nHold);
        return 0;
    }
    // Reached for every server name other than library and epoll. The hold is fixed at 0 whatever
    // nHold says, so this server gives storm figures but no CPU figure.
    CRawThreadServer raw;
    storm({raw.port(), [&raw] { return raw.loggedIn(); }}, n, heartbeat, 0);
    return 0;
}

// "1000,10000" gives two counts in the order written. std::stoi throws on an item that does not
// start with a number, so "1000,,5" ends in an exception and not in a zero.
std::vector<int> parseCounts(const std::string& text)
{
    std::vector<int> counts;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) counts.push_back(std::stoi(item));
    return counts;
}

// The figures of one phase by key, and why it could not run ("skip ...") if it could not.
struct Phase {
    std::map<std::string, std::string> figures;
    std::string sSkipped;
    std::vector<std::string> notes;

    // A missing figure becomes "-", so a table cell can be filled without asking first.
    std::string get(const std::string& key) const
    {
        auto it = figures.find(key);
        return it == figures.end() ? "-" : it->second;
    }
    bool has(const std::string& key) const { return figures.count(key) != 0; }
    // Throws when the key is missing or its text is no number; callers check has() first.
    double value(const std::string& key) const { return std::stod(figures.at(key)); }
};

// Runs one phase in a child process and rebuilds its Phase from the printed lines. Lines of any
// other kind are ignored, so stray output does no harm.
Phase runChild(const std::string& server, int n, long nHold, milliseconds heartbeat)
{
    Phase phase;
    CChildProcess child({"--phase=" + std::to_string(n), "--server=" + server,
                         "--hold=" + std::to_string(nHold),
                         "--heartbeat-ms=" + std::to_string(heartbeat.count())});
    for (std::string line; child.readLine(line, seconds(600));) {
        std::istringstream in(line);
        std::string kind, key;
        in >> kind;
        if (kind == "fig" && in >> key) {
            // Skips the space after the key and takes the rest of the line: "fig rss_kib 3.25"
            // stores "3.25" under rss_kib. A key printed twice keeps its last value.
            std::getline(in >> std::ws, phase.figures[key]);
        } else if (kind == "skip") {
            // "skip " and "note " are both five characters long, so substr(5) leaves just the
            // text.
            phase.sSkipped = line.substr(5);
        } else if (kind == "note") {
            phase.notes.push_back(line.substr(5));
        }
    }
    // The child is waited for only after its output has been read. Its status matters only when it
    // gave no reason of its own, so a printed skip line is never overwritten.
    int status = child.wait(seconds(30));
    if (status != 0 && phase.sSkipped.empty())
        phase.sSkipped = "the phase failed (exit status " + std::to_string(status) + ")";
    return phase;
}

// a / b, judged against the target when there is one (target 0: none).
std::string ratioCell(const Phase& a, const Phase& b, const std::string& key, double target = 0)
{
    // A base of 0 is possible: CPU time is printed with two decimals, so a very small one arrives
    // as "0.00". Such a cell shows "-" instead of a division by zero.
    if (!a.has(key) || !b.has(key) || b.value(key) <= 0) return "-";
    const double ratio = a.value(key) / b.value(key);
    return target > 0 ? CResultTable::ratio(ratio, target) : CResultTable::number(ratio, 2);
}

// Threads of the raw thread server beyond this are not started: the machine's process ids are
// shared with everything else that runs on it.
int threadServerCap(long nOption)
{
    // When the file cannot be read, nPidMax stays 0 and the option is used as it is. With a
    // pid_max of 32768 the cap is 16384: the default of 10000 stands, but an option of 20000 is
    // cut to 16384.
    std::ifstream file("/proc/sys/kernel/pid_max");
    long nPidMax = 0;
    file >> nPidMax;
    return static_cast<int>(nPidMax > 0 ? std::min(nOption, nPidMax / 2) : nOption);
}

// The results for one device count. `threads` may hold only a skip reason, when the count is above
// the cap and its phase was never started.
struct Row {
    int n;
    Phase library, epoll, threads;
};

// Notes are added for phases that ran as well as for skipped ones. Only the storm table calls
// this, so each reason and note is printed once.
void addSkips(CResultTable& table, const Row& row)
{
    const std::pair<const char*, const Phase*> phases[] = {
        {"library", &row.library}, {"raw epoll", &row.epoll}, {"raw threads", &row.threads}};
    for (const auto& [name, phase] : phases) {
        if (!phase->sSkipped.empty())
            table.addNote(std::to_string(row.n) + " devices, " + name + ": not run or not " +
                          "complete: " + phase->sSkipped);
        for (const std::string& note : phase->notes) table.addNote(note);
    }
}

void printStormTable(const std::vector<Row>& rows)
{
    CResultTable table("Connection core: login storm, memory and threads",
                       {"devices", "library storm (s)", "raw epoll storm (s)",
                        "raw threads storm (s)", "library / raw epoll", "library / raw threads",
                        "library RSS/device (KiB)", "raw epoll RSS/device (KiB)",
                        "library threads at 0 / at N", "pdu_get_device_list (ms)"});
    for (const Row& row : rows) {
        table.addRow({std::to_string(row.n), row.library.get("storm_s"), row.epoll.get("storm_s"),
                      row.threads.get("storm_s"), ratioCell(row.library, row.epoll, "storm_s", 1.5),
                      ratioCell(row.library, row.threads, "storm_s"),
                      row.library.has("rss_kib")
                          ? CResultTable::ratio(row.library.value("rss_kib"), 4.0)
                          : "-",
                      row.epoll.get("rss_kib"),
                      row.library.get("threads0") + " / " + row.library.get("threadsN"),
                      row.library.get("list_ms")});
        addSkips(table, row);
    }
    table.addNote("login storm: from the swarm's start (at most 32 logins under way at once) "
                  "until every device is logged in (library: online events; raw: answered "
                  "logins); targets: library <= 1.5x raw epoll, RSS <= 4 KiB per device, threads "
                  "at N the same as at 0");
    table.addNote("RSS per device: growth of the server process's resident memory from before "
                  "the first connect to all logged in, divided by the devices; the devices run "
                  "in another process");
    table.print();
}

void printIdleTable(const std::vector<Row>& rows, milliseconds heartbeat)
{
    CResultTable table("Connection core: idle CPU with heartbeats every " +
                           std::to_string(heartbeat.count() / 1000) + " s",
                       {"devices", "held (s)", "library CPU (ms/s)", "raw epoll CPU (ms/s)",
                        "library / raw epoll", "dropped while held", "offline events"});
    for (const Row& row : rows) {
        // Leaves out a count without any CPU figure, as after a hold of 0 s or when both servers
        // were skipped. One figure is enough to keep the row, with "-" for the other.
        if (!row.library.has("cpu_ms_per_s") && !row.epoll.has("cpu_ms_per_s")) continue;
        table.addRow({std::to_string(row.n), row.library.get("held_s"),
                      row.library.get("cpu_ms_per_s"), row.epoll.get("cpu_ms_per_s"),
                      ratioCell(row.library, row.epoll, "cpu_ms_per_s", 1.2),
                      row.library.has("dropped") ? row.library.get("dropped") : "-",
                      row.library.get("offline_events")});
    }
    table.addNote("CPU: user and system time of the server process over the hold, per second "
                  "held; target library <= 1.2x raw epoll");
    // A hold of 15 s with a heartbeat of 20000 ms adds the note, as 15000 is less than 20000.
    // std::stol needs a number here, which main ensures by setting held_s in every row.
    for (const Row& row : rows)
        if (std::stol(row.library.get("held_s")) * 1000 < heartbeat.count())
            table.addNote(std::to_string(row.n) + " devices: held for less than one heartbeat "
                          "interval, so the hold may have seen no heartbeat at all");
    table.print();
}
}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions options(
        argc, argv,
        {{"counts", "device counts, comma-separated (default 1000,10000,19000)"},
         {"hold", "seconds the largest count is held online (default 30)"},
         {"hold-each", "seconds every smaller count is held (default 15)"},
         {"heartbeat-ms", "heartbeat interval of the devices (default 5000)"},
         {"thread-max", "most connections the raw thread server is given (default 10000)"},
         {"phase", "internal: run one count"},
         {"server", "internal: library, epoll or thread, for --phase"},
         {"swarm", "internal: run the devices"},
         {"port", "internal: the service's port, for --swarm"}});
    // Read ahead of the branches because all three roles of the program use it: the parent, a
    // phase and the swarm.
    const milliseconds heartbeat(options.number("heartbeat-ms", 5000));
    if (options.has("swarm")) {
        // The devices' ends of the connections are open in this process, so it needs a raised
        // limit of its own.
        CProcessStats::raiseOpenFileLimit();
        CDeviceSwarm swarm(static_cast<std::uint16_t>(options.number("port", 0)),
                           static_cast<int>(options.number("swarm", 0)), heartbeat);
        swarm.run();
        return 0;
    }
    if (options.has("phase"))
        return runPhase(options.text("server", "library"),
                        static_cast<int>(options.number("phase", 0)), heartbeat,
                        options.number("hold", 0));

    std::vector<int> counts = parseCounts(options.text("counts", "1000,10000,19000"));
    const int nLargest = *std::max_element(counts.begin(), counts.end());
    const int nThreadCap = threadServerCap(options.number("thread-max", 10000));
    std::vector<Row> rows;
    for (int n : counts) {
        // Compares values and not positions, so a largest count given twice gets the long hold
        // both times.
        long hold = n == nLargest ? options.number("hold", 30) : options.number("hold-each", 15);
        // Initializers in braces are evaluated from left to right, so the library's child has
        // ended before the epoll child starts and the two do not compete for the machine.
        Row row{n, runChild("library", n, hold, heartbeat), runChild("epoll", n, hold, heartbeat),
                {}};
        if (n <= nThreadCap)
            row.threads = runChild("thread", n, 0, heartbeat);
        else
            row.threads.sSkipped = "more than the " + std::to_string(nThreadCap) + " threads " +
                                   "this run gives it (--thread-max; half the machine's pid_max "
                                   "at most)";
        // The child does not print this key. It is the hold asked for, and it is set even when the
        // phase was skipped, because printIdleTable converts it for every row.
        row.library.figures["held_s"] = std::to_string(hold);
        rows.push_back(std::move(row));
    }
    printStormTable(rows);
    printIdleTable(rows, heartbeat);
    return 0;
}
