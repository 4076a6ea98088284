// Scale: N devices logged in at once, each sending only its heartbeat. Each N runs in a process
// of its own (clean memory figures), and its devices in another (descriptors of their own).
#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchOptions.h"
#include "BenchService.h"
#include "ChildProcess.h"
#include "DeviceSwarm.h"
#include "ProcessStats.h"
#include "ResultTable.h"
#include "pdulink.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Descriptors the phase keeps for itself beside one per connection.
constexpr std::size_t nReservedFds = 64;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double listMilliseconds()
{
    std::string text = CBenchService::list();
    std::vector<char> buffer(text.size() + 1);
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
        int length = static_cast<int>(buffer.size());
        auto start = Clock::now();
        pdu_get_device_list(buffer.data(), &length);
        times.push_back(secondsSince(start) * 1000.0);
    }
    std::nth_element(times.begin(), times.begin() + 10, times.end());
    return times[10];
}

// One N: prints "row <cells separated by |>" and notes as "note <text>".
int runPhase(int nWanted, long nHold)
{
    std::size_t limit = CProcessStats::raiseOpenFileLimit();
    int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(nWanted),
                                                   limit - nReservedFds));
    if (n < nWanted)
        std::cout << "note " << nWanted << " devices asked for, " << n
                  << " run: the open-file limit is " << limit << "\n";
    CBenchService service(n);
    std::size_t rssBefore = CProcessStats::residentBytes();
    auto start = Clock::now();
    CChildProcess swarm({"--swarm=" + std::to_string(n), "--port=" + std::to_string(service.port())});
    if (!CBenchService::waitListed(static_cast<std::size_t>(n), seconds(300)))
        throw std::runtime_error("not every device was listed within 300 s");
    double listedAfter = secondsSince(start);
    std::size_t rssAfter = CProcessStats::residentBytes();
    double listMs = listMilliseconds();

    std::size_t fewest = static_cast<std::size_t>(n);
    auto holdEnd = Clock::now() + seconds(nHold);
    while (Clock::now() < holdEnd) {
        std::this_thread::sleep_for(seconds(1));
        fewest = std::min(fewest, CBenchService::listed());
    }
    swarm.finish();
    std::string line;
    int nDropped = -1;
    while (swarm.readLine(line, seconds(10)))
        if (line.rfind("dropped ", 0) == 0) nDropped = std::stoi(line.substr(8));
    std::size_t nMissing = static_cast<std::size_t>(n) - fewest;

    double kibPerConnection =
        static_cast<double>(rssAfter > rssBefore ? rssAfter - rssBefore : 0) / 1024.0 / n;
    std::cout << "row " << n << "|" << CResultTable::number(listedAfter, 2) << "|"
              << CResultTable::number(kibPerConnection) << "|" << CResultTable::number(listMs, 2)
              << "|" << (nHold > 0 ? std::to_string(nHold) : "-") << "|"
              << (nHold > 0 ? std::to_string(std::max<long>(nDropped, static_cast<long>(nMissing)))
                            : "-")
              << "\n";
    return 0;
}

std::vector<int> parseCounts(const std::string& text)
{
    std::vector<int> counts;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) counts.push_back(std::stoi(item));
    return counts;
}

std::vector<std::string> splitCells(const std::string& row)
{
    std::vector<std::string> cells;
    std::stringstream in(row);
    for (std::string cell; std::getline(in, cell, '|');) cells.push_back(cell);
    return cells;
}
}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions options(
        argc, argv,
        {{"counts", "device counts, comma-separated (default 100,1000,5000,10000)"},
         {"hold", "seconds the largest count is held online (default 60)"},
         {"hold-each", "seconds every smaller count is held (default 0)"},
         {"heartbeat-ms", "heartbeat interval of the devices (default 5000)"},
         {"phase", "internal: run one count"},
         {"swarm", "internal: run the devices"},
         {"port", "internal: the service's port, for --swarm"}});
    const milliseconds heartbeat(options.number("heartbeat-ms", 5000));
    if (options.has("swarm")) {
        CProcessStats::raiseOpenFileLimit();
        CDeviceSwarm swarm(static_cast<std::uint16_t>(options.number("port", 0)),
                           static_cast<int>(options.number("swarm", 0)), heartbeat);
        swarm.run();
        return 0;
    }
    if (options.has("phase"))
        return runPhase(static_cast<int>(options.number("phase", 0)), options.number("hold", 0));

    std::vector<int> counts = parseCounts(options.text("counts", "100,1000,5000,10000"));
    const int nLargest = *std::max_element(counts.begin(), counts.end());
    CResultTable table("Scale: devices logged in at once, heartbeat every " +
                           std::to_string(heartbeat.count() / 1000) + " s",
                       {"devices", "all listed after (s)", "RSS per connection (KiB)",
                        "pdu_get_device_list (ms)", "held (s)", "dropped while held"});
    for (int n : counts) {
        long hold = n == nLargest ? options.number("hold", 60) : options.number("hold-each", 0);
        CChildProcess phase({"--phase=" + std::to_string(n), "--hold=" + std::to_string(hold)});
        std::string line;
        bool bRow = false;
        while (phase.readLine(line, seconds(600))) {
            if (line.rfind("row ", 0) == 0) {
                table.addRow(splitCells(line.substr(4)));
                bRow = true;
            } else if (line.rfind("note ", 0) == 0) {
                table.addNote(line.substr(5));
            }
        }
        if (phase.wait(seconds(30)) != 0 || !bRow)
            table.addRow({std::to_string(n), "failed", "", "", "", ""});
    }
    table.addNote("RSS per connection: growth of the service process's resident memory from "
                  "before the first connect to all listed, divided by the devices; the devices "
                  "run in another process");
    table.addNote("target for RSS per connection: <= 64 KiB");
    table.print();
    return 0;
}
