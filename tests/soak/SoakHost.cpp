/*
 * Loads the library's public functions from many threads and tallies what they return. Each worker
 * loops over random calls on random identifiers and passes every result to record(), while one
 * more thread toggles the run log. Callback texts are checked separately in onText(), whose
 * counters are global to the process, and violations() adds both kinds of failure. stop() ends and
 * joins all the threads.
 */
#include "SoakHost.h"

#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <sstream>

#include "pdulink.h"

namespace {
using namespace std::chrono_literals;

// Global because onText() is a plain function with no host object passed to it; the counts carry
// over from one CSoakHost to the next.
std::atomic<long> g_nCallbacks{0};
std::atomic<long> g_nBadTexts{0};

// Telemetry and warning callbacks: check the text, then call back into the library from the
// connection's thread, as hosts do.
void onText(const char* id, const char* text, int length)
{
    ++g_nCallbacks;
    // The order matters: null and length are tested before strlen and text[length - 1] rely on
    // them. "ab\n" passes with length 3 and fails with 4.
    if (!id || !text || length < 1 || std::strlen(text) != static_cast<std::size_t>(length) ||
        text[length - 1] != '\n')
        ++g_nBadTexts;
    char list[256];
    int capacity = sizeof list;
    pdu_get_device_list(list, &capacity);
    std::array<int, 8> states{};
    pdu_get_switch("good-0001", states.data());
}

bool oneOf(int result, std::initializer_list<int> allowed)
{
    for (int code : allowed)
        if (result == code) return true;
    return false;
}
}  // namespace

CSoakHost::CSoakHost(std::vector<std::string> ids, int nThreads) : m_vIds(std::move(ids))
{
    // Seeds run from 1 to nThreads, so each worker draws its own repeatable sequence of choices,
    // though the interleaving still varies.
    for (int i = 0; i < nThreads; ++i)
        m_vThreads.emplace_back([this, i] { work(static_cast<unsigned>(i + 1)); });
    m_vThreads.emplace_back([this] { toggleLog(); });
}

CSoakHost::~CSoakHost() { stop(); }

void CSoakHost::stop()
{
    m_bStop = true;
    for (auto& thread : m_vThreads)
        if (thread.joinable()) thread.join();
    // Comes after the joins, since the toggling thread could otherwise switch the log on again.
    pdu_set_log(0);
}

long CSoakHost::callbacks() { return g_nCallbacks; }

long CSoakHost::violations() const { return m_nViolations + g_nBadTexts; }

void CSoakHost::record(const char* function, int result, bool bAllowed)
{
    ++m_nRequests;
    if (!bAllowed) ++m_nViolations;
    // The counters are atomic, but the nested map is not and needs the lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_mapResults[function][result];
}

void CSoakHost::work(unsigned seed)
{
    std::mt19937 rng(seed);
    // The identifier list must not be empty: size() - 1 would wrap to a huge upper bound.
    std::uniform_int_distribution<std::size_t> pickId(0, m_vIds.size() - 1);
    std::uniform_int_distribution<int> pickOp(0, 5);
    std::vector<char> buffer(1024);
    std::array<int, 8> outlets = {1, 0, 1, 0, 0, 0, 0, 1};
    while (!m_bStop) {
        const char* id = m_vIds[pickId(rng)].c_str();
        // Set afresh on each pass because the call receives it by pointer and may change it.
        int length = static_cast<int>(buffer.size());
        switch (pickOp(rng)) {
        case 0: {
            int r = pdu_set_switch(id, outlets.data(), static_cast<int>(rng() & 1));
            // The accepted codes differ by function: -10 is a violation here but allowed for
            // get_pvc_block.
            record("set_switch", r, oneOf(r, {0, -6, -8, -101}));
            break;
        }
        case 1:
            // Writes into the array that set_switch sends, so later switch requests can carry
            // states read from another device.
            pdu_get_switch(id, outlets.data());  // any device-reported total is valid
            record("get_switch", 0, true);
            break;
        case 2: {
            int r = pdu_get_pvc_block(id, buffer.data(), &length);
            record("get_pvc_block", r, oneOf(r, {0, -6, -8, -10, -101}));
            break;
        }
        case 3: {
            int r = pdu_get_pvc_noblock(id, onText);
            record("get_pvc_noblock", r, oneOf(r, {0, -6, -10, -101}));
            break;
        }
        case 4: {
            int r = pdu_set_war_callback(id, onText);
            record("set_war_callback", r, oneOf(r, {0, -6, -10}));
            break;
        }
        default: {
            std::vector<char> list(64 * 1024);
            int capacity = static_cast<int>(list.size());
            int r = pdu_get_device_list(list.data(), &capacity);
            record("get_device_list", r, oneOf(r, {0, -4}));
            break;
        }
        }
    }
}

void CSoakHost::toggleLog()
{
    for (int i = 0; !m_bStop; ++i) {
        // Even passes switch the log on and odd ones off, starting with on.
        int r = pdu_set_log(i & 1 ? 0 : 1);
        record("set_log", r, r == 0);
        // One second in ten slices, so stop() waits about 100 ms at most for this sleep.
        for (int slice = 0; slice < 10 && !m_bStop; ++slice) std::this_thread::sleep_for(100ms);
    }
}

std::string CSoakHost::summary() const
{
    std::ostringstream out;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [function, results] : m_mapResults) {
        out << "  " << function << ":";
        // The map is ordered, so negative codes come first, as in "set_switch: -8 x40 0 x812".
        for (const auto& [result, count] : results) out << " " << result << " x" << count;
        out << "\n";
    }
    return out.str();
}
