/*
 * Carries out each pductl command as one or more HTTP requests through CServerClient and reshapes
 * the JSON answers into what CRender expects. Handlers return false through fail() when a request
 * or an argument is bad, and otherwise emit one rendered text. Two commands poll: cycle follows
 * the job that its POST created, and wait asks for the device until it is online. Both measure
 * their time limit on the steady clock, so a change of the system time does not disturb them.
 */
#include "RemoteCommands.h"

#include <chrono>
#include <thread>

#include "JsonText.h"
#include "OutletSet.h"
#include "Render.h"

namespace {
constexpr double dDefaultCycleSec = 5;
constexpr auto tPollInterval = std::chrono::milliseconds(100);
}  // namespace

// The two numbers are the fewest and the most arguments of a command. Handlers rely on them:
// switchOutlets reads args[1] without a size check, while cycle tests the size before it reads its
// optional args[2].
const CRemoteCommands::SCommand CRemoteCommands::asCommands[] = {
    {"list", "", 0, 0, &CRemoteCommands::list, "the online devices"},
    {"on", "<id> <outlets>", 2, 2, &CRemoteCommands::on, "switch outlets on (1,3 or 1-8 or all)"},
    {"off", "<id> <outlets>", 2, 2, &CRemoteCommands::off, "switch outlets off"},
    {"states", "<id>", 1, 1, &CRemoteCommands::states, "the outlet states the server knows"},
    {"telemetry", "<id>", 1, 1, &CRemoteCommands::telemetry, "a fresh telemetry report"},
    {"cycle", "<id> <outlet> [seconds]", 2, 3, &CRemoteCommands::cycle,
     "switch an outlet off, then on again after the seconds (5); waits for the end"},
    {"wait", "<id> [seconds]", 1, 2, &CRemoteCommands::wait, "wait until the device is online"},
    {"sleep", "<seconds>", 1, 1, &CRemoteCommands::sleep, "pause"},
    {"echo", "<text>", 0, 64, &CRemoteCommands::echo, "print the text (a heading in a script)"},
    {"help", "", 0, 0, &CRemoteCommands::help, "this list"},
    {"quit", "", 0, 0, &CRemoteCommands::quit, "end"},
};

// The client is kept by reference, so it must outlive this object.
CRemoteCommands::CRemoteCommands(const CRender& render, CServerClient& client)
    : CCommandTable(render, asCommands), m_client(client)
{
}

// The id is percent-encoded, so a "/" or "?" in it cannot change which path is requested.
std::string CRemoteCommands::devicePath(const std::string& id) const
{
    return "/api/v1/devices/" + CServerClient::segment(id);
}

bool CRemoteCommands::list(const Words&)
{
    auto reply = m_client.get("/api/v1/devices");
    if (!reply.ok()) return fail(reply);
    // The same rows as the library's list: the devices online now.
    Json::Value list(Json::arrayValue);
    for (const Json::Value& d : reply.body["devices"]) {
        if (!d["online"].asBool()) continue;
        Json::Value row(Json::objectValue);
        for (const char* key : {"device", "id", "ip", "type"}) row[key] = d[key];
        row["user"] = "";
        list.append(row);
    }
    emit(m_render.devices(list));
    return true;
}

bool CRemoteCommands::on(const Words& args)
{
    return switchOutlets(args, true);
}

bool CRemoteCommands::off(const Words& args)
{
    return switchOutlets(args, false);
}

bool CRemoteCommands::switchOutlets(const Words& args, bool bOn)
{
    COutletSet outlets;
    if (!outlets.parse(args[1])) return fail(outlets.error());
    Json::Value body(Json::objectValue);
    // The first append turns the null member into an array. A successful parse guarantees at least
    // one number, so the member is never left null.
    for (int n : outlets.numbers()) body["outlets"].append(n);
    body["state"] = bOn ? "on" : "off";
    auto reply = m_client.post(devicePath(args[0]) + "/power", body);
    if (!reply.ok()) return fail(reply);
    emit(m_render.switched(args[0], bOn, outlets.numbers()));
    return true;
}

bool CRemoteCommands::readStates(const std::string& id, std::array<int, 8>& states, int& total)
{
    auto reply = m_client.get(devicePath(id));
    if (!reply.ok()) return fail(reply);
    total = reply.body["total"].asInt();
    for (const Json::Value& o : reply.body["outlets"]) {
        int n = o["outlet"].asInt();
        // An offline device's outlets are "unknown" to the server, and stay so here.
        const std::string state = o["state"].asString();
        // Numbers outside 1 to 8 are skipped to stay within the array. Outlets the answer leaves
        // out keep the caller's value, which is 0 in both callers.
        if (n >= 1 && n <= 8) states[n - 1] = state == "on" ? 1 : state == "off" ? 0 : -1;
    }
    return true;
}

bool CRemoteCommands::states(const Words& args)
{
    OutletStates states{};
    int total = 0;
    if (!readStates(args[0], states, total)) return false;
    emit(m_render.states(args[0], states, total));
    return true;
}

bool CRemoteCommands::telemetry(const Words& args)
{
    auto reply = m_client.get(devicePath(args[0]) + "/telemetry?max_age_s=0");
    if (!reply.ok()) return fail(reply);
    OutletStates states{};
    int total = 0;
    // The states need a second request. If it fails, the report is still rendered, with null in
    // place of the states.
    bool bStates = readStates(args[0], states, total);
    emit(m_render.telemetry(args[0], JsonText::parse(reply.body["raw"].asString()),
                            bStates ? &states : nullptr, false));
    return true;
}

bool CRemoteCommands::cycle(const Words& args)
{
    COutletSet outlet;
    // The size test is needed because the parser also accepts "1,3" and "all"; "2-2" passes, as it
    // marks a single outlet.
    if (!outlet.parse(args[1]) || outlet.numbers().size() != 1)
        return fail("cycle takes one outlet, 1 to 8, not '" + args[1] + "'");
    double seconds = dDefaultCycleSec;
    if (args.size() > 2 && !parseSeconds(args[2], seconds)) return false;
    Json::Value body(Json::objectValue);
    body["state"] = "cycle";
    body["cycle_delay_s"] = seconds;
    int n = outlet.numbers()[0];
    auto reply = m_client.post(devicePath(args[0]) + "/outlets/" + std::to_string(n) + "/power", body);
    // The job can be followed only through the Location header, so a successful status without one
    // also ends the command.
    if (!reply.ok() || reply.location.empty()) return fail(reply);
    Json::Value job;
    // The limit is the delay plus 15 seconds for the switching itself: 20 seconds with the default
    // delay of 5.
    if (!awaitJob(reply.location, seconds + 15, job)) return false;
    // A true result from awaitJob means only that the job has ended; "failed" and "cancelled" are
    // sorted out here.
    if (job["state"].asString() != "done")
        return fail("the cycle " + job["state"].asString() + ": " + job["steps"][0]["error"].asString() +
                    job["steps"][1]["error"].asString());
    Json::Value fields(Json::objectValue);
    fields["id"] = args[0];
    fields["outlet"] = n;
    fields["job"] = job["id"];
    fields["seconds"] = seconds;
    emit(m_render.notice("cycled", fields,
                         args[0] + " outlet " + std::to_string(n) + " cycled: off, then on after " +
                             args.back() + " s"));
    return true;
}

bool CRemoteCommands::awaitJob(const std::string& location, double seconds, Json::Value& job)
{
    auto deadline = std::chrono::steady_clock::now() + toMillis(seconds);
    for (;;) {
        auto reply = m_client.get(location);
        if (!reply.ok()) return fail(reply);
        job = reply.body;
        std::string state = job["state"].asString();
        if (state == "done" || state == "failed" || state == "cancelled") return true;
        // The deadline is tested after the request, so the job is looked at least once and a last
        // time once the limit has passed.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(tPollInterval);
    }
    return fail("the job did not finish in time: " + location);
}

bool CRemoteCommands::wait(const Words& args)
{
    std::string secondsText = args.size() > 1 ? args[1] : sDefaultWaitSec;
    double seconds = 0;
    if (!parseSeconds(secondsText, seconds)) return false;
    auto deadline = std::chrono::steady_clock::now() + toMillis(seconds);
    for (;;) {
        auto reply = m_client.get(devicePath(args[0]));
        // A 404 does not end the wait, since the server may not know the device until it connects.
        // A transport failure or another error status ends it at once.
        if (reply.status == 0 || (reply.status != 404 && !reply.ok())) return fail(reply);
        if (reply.ok() && reply.body["online"].asBool()) {
            emit(m_render.notice("online", jsonObject("id", args[0]), args[0] + " is online"));
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(tPollInterval);
    }
    return fail("not online within " + secondsText + " s");
}

// The using declaration in the class keeps the base's fail visible beside this overload, which
// would otherwise hide it.
bool CRemoteCommands::fail(const CServerClient::SReply& reply)
{
    return fail(reply.describe());
}
