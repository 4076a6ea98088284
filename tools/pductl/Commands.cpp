/*
 * Runs pductl's commands against the library in this process and prints their results through the
 * render. The dispatch picks a handler from asCommands and has already checked the argument count,
 * so handlers index their required arguments directly. A refusal from the library goes through
 * fail(int), a bad argument through the text form of fail. follow and events register
 * CCallbackHub's functions and then, given a count, block in awaitCallbacks until the hub has
 * counted enough; wait polls the device list instead.
 */
#include "Commands.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "CallbackHub.h"
#include "JsonText.h"
#include "OutletSet.h"
#include "Render.h"
#include "ResultName.h"
#include "pdulink.h"

namespace {
constexpr auto tPollInterval = std::chrono::milliseconds(50);
// The telemetry document is at most 751 bytes; the device list grows with the devices.
constexpr int nTelemetryBuffer = 1024;
// Size of the first attempt only; readDevices retries with the length the library reports.
constexpr int nListBuffer = 4096;
}  // namespace

// help prints the rows in this order. The two numbers bound the argument count and must agree with
// the usage text beside them: follow takes 1 to 3, the identifier plus an optional count and
// seconds.
const CCommands::SCommand CCommands::asCommands[] = {
    {"list", "", 0, 0, &CCommands::list, "the online devices"},
    {"on", "<id> <outlets>", 2, 2, &CCommands::on, "switch outlets on (1,3 or 1-8 or all)"},
    {"off", "<id> <outlets>", 2, 2, &CCommands::off, "switch outlets off"},
    {"states", "<id>", 1, 1, &CCommands::states, "the outlet states the device last reported"},
    {"telemetry", "<id>", 1, 1, &CCommands::telemetry, "ask the device for its telemetry"},
    {"follow", "<id> [count [seconds]]", 1, 3, &CCommands::follow,
     "print reports and warnings as they come; with a count, wait for that many"},
    {"events", "[count [seconds]]", 0, 2, &CCommands::events,
     "print devices coming and going; with a count, wait for that many events"},
    {"wait", "<id> [seconds]", 1, 2, &CCommands::wait, "wait until the device is online"},
    {"sleep", "<seconds>", 1, 1, &CCommands::sleep, "pause"},
    {"log", "on|off", 1, 1, &CCommands::log, "switch the run log (./runlog.txt and stdout)"},
    {"version", "", 0, 0, &CCommands::version, "the library's version"},
    {"echo", "<text>", 0, 64, &CCommands::echo, "print the text (a heading in a script)"},
    {"help", "", 0, 0, &CCommands::help, "this list"},
    {"quit", "", 0, 0, &CCommands::quit, "stop the service and end"},
};

CCommands::CCommands(const CRender& render) : CCommandTable(render, asCommands) {}

bool CCommands::list(const Words&)
{
    Json::Value list;
    int rc = readDevices(list);
    if (rc != PDU_OK) return fail(rc);
    emit(m_render.devices(list));
    return true;
}

int CCommands::readDevices(Json::Value& list)
{
    std::string buffer(nListBuffer, '\0');
    // length goes in as the room for text, 4095 of the 4096 bytes, and comes back as the length of
    // the text.
    int length = static_cast<int>(buffer.size()) - 1;
    int rc = pdu_get_device_list(&buffer[0], &length);
    if (rc == PDU_E_BUFFER) {
        // The list grew past the buffer: the library told us how long it is.
        buffer.assign(static_cast<std::size_t>(length) + 1, '\0');
        // There is one retry; if the list has outgrown this buffer too, the code is returned as a
        // failure.
        rc = pdu_get_device_list(&buffer[0], &length);
    }
    if (rc == PDU_E_NO_DEVICES) {
        list = Json::Value(Json::arrayValue);
        return PDU_OK;
    }
    if (rc != PDU_OK) return rc;
    list = JsonText::parse(buffer.substr(0, static_cast<std::size_t>(length)));
    if (!list.isArray()) list = Json::Value(Json::arrayValue);
    return PDU_OK;
}

bool CCommands::on(const Words& args)
{
    return switchOutlets(args, true);
}

bool CCommands::off(const Words& args)
{
    return switchOutlets(args, false);
}

bool CCommands::switchOutlets(const Words& args, bool bOn)
{
    COutletSet outlets;
    // Parsed before the library call, so a malformed outlet list switches nothing.
    if (!outlets.parse(args[1])) return fail(outlets.error());
    int rc = pdu_set_switch(args[0].c_str(), outlets.marks().data(), bOn ? 1 : 0);
    if (rc != PDU_OK) return fail(rc);
    emit(m_render.switched(args[0], bOn, outlets.numbers()));
    return true;
}

bool CCommands::states(const Words& args)
{
    OutletStates states{};
    // One return value carries both outcomes, a total or an error code, told apart by
    // switchReadFailed.
    int total = pdu_get_switch(args[0].c_str(), states.data());
    if (switchReadFailed(total)) return fail(total);
    emit(m_render.states(args[0], states, total));
    return true;
}

bool CCommands::telemetry(const Words& args)
{
    std::string buffer(nTelemetryBuffer, '\0');
    int length = static_cast<int>(buffer.size()) - 1;
    int rc = pdu_get_pvc_block(args[0].c_str(), &buffer[0], &length);
    if (rc != PDU_OK) return fail(rc);
    OutletStates states{};
    // The states are an extra: when they cannot be read, the telemetry is still printed, with a
    // null pointer in their place.
    bool bStates = !switchReadFailed(pdu_get_switch(args[0].c_str(), states.data()));
    // c_str() ends the text at the first zero byte, which leaves out the unused rest of the
    // buffer.
    Json::Value doc = JsonText::parse(buffer.c_str());
    emit(m_render.telemetry(args[0], doc, bStates ? &states : nullptr, false));
    return true;
}

bool CCommands::follow(const Words& args)
{
    const std::string& id = args[0];
    // Read before either registration, so a callback that arrives while this command is still
    // setting up counts towards the target.
    int base = CCallbackHub::Get().received(id);
    int rc = pdu_set_war_callback(id.c_str(), &CCallbackHub::onWarning);
    if (rc != PDU_OK) return fail(rc);
    emit(m_render.notice("follow", jsonObject("id", id),
                         "following " + id + ": telemetry reports and warnings"));
    rc = pdu_get_pvc_noblock(id.c_str(), &CCallbackHub::onTelemetry);
    if (rc != PDU_OK) return fail(rc);
    return awaitCallbacks(id, base, args, 1);
}

bool CCommands::events(const Words& args)
{
    int base = CCallbackHub::Get().received(CCallbackHub::sEventKey);
    int rc = pdu_set_event_callback(&CCallbackHub::onEvent);
    if (rc != PDU_OK) return fail(rc);
    emit(m_render.notice("events", Json::Value(Json::objectValue),
                         "printing device events (online, offline, login refused)"));
    return awaitCallbacks(CCallbackHub::sEventKey, base, args, 0);
}

bool CCommands::awaitCallbacks(const std::string& key, int base, const Words& args,
                               std::size_t at)
{
    // Without a count the command succeeds at once and leaves the caller's registration in place.
    if (args.size() <= at) return true;
    int count = std::atoi(args[at].c_str());
    // atoi reads "2x", "+2" and "02" all as 2; turning the number back into text and comparing
    // rejects them.
    if (count < 1 || std::to_string(count) != args[at])
        return fail("the count is a whole number from 1, not '" + args[at] + "'");
    std::string secondsText = args.size() > at + 1 ? args[at + 1] : sDefaultWaitSec;
    double seconds = 0;
    if (!parseSeconds(secondsText, seconds)) return false;
    // The hub's counts only grow, so the target is relative: with base 5 and count 2 it is 7, and
    // a timeout at 6 reports 1 of 2.
    if (CCallbackHub::Get().waitFor(key, base + count, toMillis(seconds))) return true;
    int got = CCallbackHub::Get().received(key) - base;
    return fail("got " + std::to_string(got) + " of " + std::to_string(count) +
                " callbacks within " + secondsText + " s");
}

bool CCommands::wait(const Words& args)
{
    std::string secondsText = args.size() > 1 ? args[1] : sDefaultWaitSec;
    double seconds = 0;
    if (!parseSeconds(secondsText, seconds)) return false;
    auto deadline = std::chrono::steady_clock::now() + toMillis(seconds);
    for (;;) {
        Json::Value list;
        int rc = readDevices(list);
        // Having no devices yet comes back as an empty list, so the wait goes on; an error that
        // readDevices does return ends it at once.
        if (rc != PDU_OK) return fail(rc);
        for (const Json::Value& entry : list) {
            if (entry["id"].asString() != args[0]) continue;
            emit(m_render.notice("online", jsonObject("id", args[0]), args[0] + " is online"));
            return true;
        }
        // Tested after the lookup, so a wait of 0 seconds still checks the list once.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(tPollInterval);
    }
    return fail("not online within " + secondsText + " s");
}

bool CCommands::log(const Words& args)
{
    if (args[0] != "on" && args[0] != "off") return fail("usage: log on|off");
    bool bOn = args[0] == "on";
    int rc = pdu_set_log(bOn ? 1 : 0);
    if (rc != PDU_OK) return fail(rc);
    emit(m_render.notice("log", jsonObject("on", bOn),
                         bOn ? "run log on (./runlog.txt and standard output)" : "run log off"));
    return true;
}

bool CCommands::version(const Words&)
{
    char text[8] = {0};
    int rc = pdu_get_version(text, 7);
    if (rc != PDU_OK) return fail(rc);
    emit(m_render.notice("version", jsonObject("version", text), std::string("pdulink ") + text));
    return true;
}

bool CCommands::fail(int code)
{
    // commandLine() is what begin() stored for this run, so the failure names the command as it
    // was given.
    return report(m_render.failure(commandLine(), code));
}

