// The service under attack on loopback: connections that never log in and a stream of wrong
// logins, against a legitimate device's logins and switch round trips, beside the same round
// trips with no attack in the same run (before and after it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "AttackSwarm.h"
#include "BenchDevice.h"
#include "BenchOptions.h"
#include "BenchService.h"
#include "LatencyStats.h"
#include "ProcessStats.h"
#include "ResultTable.h"
#include "pdulink.h"

namespace {
using Clock = std::chrono::steady_clock;
// Eight ones, one per outlet, so each switch names all the outlets and the round trips are alike.
const std::array<int, 8> kAllOutlets = {1, 1, 1, 1, 1, 1, 1, 1};

// Makes the calls one after another and times each from its start to its return. A failed call
// throws and ends the run, so the percentiles hold successful round trips only.
CLatencyStats measureSwitch(long nSamples)
{
    CLatencyStats stats;
    for (long i = 0; i < nSamples; ++i) {
        auto start = Clock::now();
        if (pdu_set_switch("bench-01", kAllOutlets.data(), 1) != PDU_OK)
            throw std::runtime_error("a switch of the legitimate device failed");
        stats.add(Clock::now() - start);
    }
    return stats;
}

// From the connect until "Login Successful"; a failed login counts as its 2 s window.
std::chrono::steady_clock::duration timeLogin(std::uint16_t port, int n)
{
    // Started before the socket exists, so that the time to connect counts and the 2 s window
    // covers the whole login.
    auto start = Clock::now();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    // If the connection is refused, got stays empty and the login counts as failed.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        // The number makes each identifier a new one, such as legit-23, so no login replaces an
        // earlier one; the line feed ends the frame.
        const std::string login =
            CBenchDevice::Frame("login id='legit-" + std::to_string(n) +
                                "' type='1' device='bench' user='ops' password='secret'") +
            "\n";
        ::send(fd, login.data(), login.size(), MSG_NOSIGNAL);
        char buf[64];
        // "Login Successful" has 16 characters, and TCP may deliver them in pieces, so reading
        // goes on until that many have arrived.
        while (got.size() < 16) {
            pollfd p{fd, POLLIN, 0};
            // The rest of the window is worked out again from start on each pass, so an answer
            // that trickles in cannot stretch it. The cast cuts off fractions: with 0.9 ms left
            // the count is 0 and the loop ends.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                start + std::chrono::seconds(2) - Clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            // Zero means that the service closed the connection, a negative value an error; both
            // end as a failed login.
            if (r <= 0) break;
            got.append(buf, static_cast<std::size_t>(r));
        }
    }
    ::close(fd);
    // The comparison is exact, so a partial, different or longer answer fails too. A quick refusal
    // also yields the full 2 s; otherwise it would pass for a very fast login.
    return got == "Login Successful" ? Clock::now() - start : std::chrono::seconds(2);
}
}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions options(
        argc, argv,
        {{"samples", "switch round trips per phase (default 20000)"},
         {"idle", "connections that never log in (5000)"},
         {"guesses", "wrong logins per second (10000)"},
         {"logins", "legitimate logins timed under attack (50)"},
         {"rounds", "interleaved rounds with and without the attack (5)"}});
    const long nSamples = options.number("samples", 20000);
    const int nIdle = static_cast<int>(options.number("idle", 5000));
    const int nGuesses = static_cast<int>(options.number("guesses", 10000));
    const int nLogins = static_cast<int>(options.number("logins", 50));
    // At least one round, because the sample and login counts are divided by it below.
    const long nRounds = std::max(1L, options.number("rounds", 5));

    // The attacker's and the service's descriptors share this process.
    const std::size_t nFiles = CProcessStats::raiseOpenFileLimit();
    // 64 is the connection limit named in the last note; the default of 5000 idle connections goes
    // far beyond it.
    CBenchService service(64);
    CBenchDevice device(service.port(), "bench-01");
    device.start();
    // The device has to be listed before the first switch, since measureSwitch throws on any
    // failure.
    if (!CBenchService::waitListed(1, std::chrono::seconds(5)))
        throw std::runtime_error("the bench device was not listed");
    // The returned times are dropped; by default these are 20000 / 10 = 2000 calls.
    measureSwitch(nSamples / 10);  // warm up
    // Rounds with and without the attack, interleaved, so that both see the same machine.
    CLatencyStats quiet;
    CLatencyStats attacked;
    CLatencyStats logins;
    std::uint64_t nDialled = 0;
    std::uint64_t nSent = 0;
    std::uint64_t nDials = 0;
    int nIdleOpen = 0;
    std::size_t nThreads = 0;
    double dSeconds = 0;
    {
        // The swarm lives only in this block, so it is gone before the tables are printed, and its
        // counters are copied out beforehand. Its idle connections and its guesses use source
        // addresses other than the legitimate device's.
        CAttackSwarm attack(service.port(), nIdle, {"127.0.0.2", "127.0.0.3"}, nGuesses,
                            "127.0.0.4");
        for (long round = 0; round < nRounds; ++round) {
            attack.setPaused(true);
            std::this_thread::sleep_for(std::chrono::seconds(1));  // the service quiet again
            // By default 20000 / 5 = 4000 samples in each round.
            quiet.merge(measureSwitch(nSamples / nRounds));
            attack.setPaused(false);
            std::this_thread::sleep_for(std::chrono::seconds(2));  // the attack in full swing
            auto start = Clock::now();
            // The swarm's counters run on across rounds, so their values at the start are
            // subtracted below; what was dialled during the pauses and the run-up is left out.
            const std::uint64_t nDialledBefore = attack.guessesDialled();
            const std::uint64_t nSentBefore = attack.guessesSent();
            const std::uint64_t nDialsBefore = attack.dials();
            // Integer division drops the remainder: 52 logins over 5 rounds still time only 50.
            const int nPerRound = nLogins / static_cast<int>(nRounds);
            for (int i = 0; i < nPerRound; ++i) {
                // Numbers go on from round to round: with 10 logins per round, round 2 and i 3
                // give 23.
                logins.add(timeLogin(service.port(), static_cast<int>(round) * nPerRound + i));
                // Switches are spread between the logins: 20000 / 5 / 10 = 400 after each, so 10
                // logins bring 4000, as many as the quiet half of the round.
                attacked.merge(measureSwitch(nSamples / nRounds / nPerRound));
            }
            // Only the measured stretch is added, without the sleeps, so the rates in the note are
            // per second of measured attack.
            dSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            nDialled += attack.guessesDialled() - nDialledBefore;
            nSent += attack.guessesSent() - nSentBefore;
            nDials += attack.dials() - nDialsBefore;
            // Overwritten in each round, unlike the sums above, so the note shows the state at the
            // end of the last one.
            nIdleOpen = attack.idleOpen();
            nThreads = CProcessStats::threadCount();
        }
    }

    CResultTable table("Under attack: " + std::to_string(nIdle) + " connections that never log in, " +
                           std::to_string(nGuesses) + " wrong logins/s",
                       {"measure", "p50", "p99", "max", "samples"});
    auto row = [&](const std::string& name, const CLatencyStats& s) {
        table.addRow({name, CResultTable::number(s.percentileUs(50)),
                      CResultTable::number(s.percentileUs(99)), CResultTable::number(s.maxUs()),
                      std::to_string(s.count())});
    };
    row("pdu_set_switch, no attack, µs", quiet);
    row("pdu_set_switch, under attack, µs", attacked);
    row("legitimate login under attack, µs", logins);
    table.print();

    const double dBase = quiet.percentileUs(99);
    CResultTable ratios("Under attack: targets", {"measure", "value"});
    // Both sides are 99th percentiles of the same call in the same run, so the machine's own speed
    // largely cancels out: 300 µs against 200 µs is 1.5, within the target of 2.
    ratios.addRow({"set_switch p99 under attack / without",
                   CResultTable::ratio(attacked.percentileUs(99) / dBase, 2.0)});
    // Microseconds become milliseconds, against a target of 1000. One failed login enters as 2000
    // ms and is enough to miss it.
    ratios.addRow({"slowest legitimate login, ms",
                   CResultTable::ratio(logins.maxUs() / 1e3, 1000.0)});
    ratios.addNote("attack measured over " + CResultTable::number(dSeconds, 1) + " s: " +
                   CResultTable::number(nDialled / dSeconds, 0) + " wrong logins/s dialled (" +
                   CResultTable::number(nSent / dSeconds, 0) +
                   "/s connected and sent before the admission closed them), " +
                   CResultTable::number(nDials / dSeconds, 0) + " connections/s dialled, " +
                   std::to_string(nIdleOpen) + " idle connections open at the end");
    ratios.addNote("open-file limit " + std::to_string(nFiles) + "; threads at the end of the "
                   "attack: " + std::to_string(nThreads));
    ratios.addNote("idle connections from 127.0.0.2 and 127.0.0.3, guesses from 127.0.0.4, the "
                   "legitimate device from 127.0.0.1; PDULINK_MAX_CONNECTIONS=64");
    ratios.print();
    return 0;
}
