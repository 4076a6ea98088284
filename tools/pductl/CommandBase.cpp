/*
 * Carries out sleep, echo and quit and gives the derived command sets their shared way of
 * reporting. begin() stores the joined command line before a handler runs, fail() renders a
 * message together with it, and report() picks the stream. quit() only raises m_bQuit, which the
 * dispatch copies out once the handler returns.
 */
#include "CommandBase.h"

#include <cmath>
#include <cstdlib>
#include <thread>

#include "Console.h"
#include "Render.h"

namespace {
constexpr double dMaxWaitSec = 86400.0;
}  // namespace

const char* const CCommandBase::sDefaultWaitSec = "10";

bool CCommandBase::sleep(const Words& args)
{
    double seconds = 0;
    if (!parseSeconds(args[0], seconds)) return false;
    std::this_thread::sleep_for(toMillis(seconds));
    return true;
}

bool CCommandBase::echo(const Words& args)
{
    std::string text;
    for (const std::string& word : args) text += (text.empty() ? "" : " ") + word;
    emit(m_render.notice("echo", jsonObject("text", text), text));
    return true;
}

bool CCommandBase::quit(const Words&)
{
    m_bQuit = true;
    return true;
}

void CCommandBase::begin(const Words& words)
{
    m_sCommand.clear();
    for (const std::string& word : words) m_sCommand += (m_sCommand.empty() ? "" : " ") + word;
}

bool CCommandBase::parseSeconds(const std::string& text, double& seconds)
{
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod accepts "inf" and "nan", hence isfinite; for an empty text it reads nothing yet
    // leaves *end at '\0', hence empty(). On failure the caller's seconds stay as they were.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value < 0 || value > dMaxWaitSec)
        return fail("'" + text + "' is not a number of seconds");
    seconds = value;
    return true;
}

void CCommandBase::emit(const std::string& text)
{
    CConsole::Get().out(text);
}

bool CCommandBase::fail(const std::string& message)
{
    return report(m_render.failure(m_sCommand, message));
}

bool CCommandBase::report(const std::string& text)
{
    m_render.failuresToStdout() ? CConsole::Get().out(text) : CConsole::Get().err(text);
    return false;
}

Json::Value CCommandBase::jsonObject(const char* key, const Json::Value& value)
{
    Json::Value object(Json::objectValue);
    object[key] = value;
    return object;
}

std::chrono::milliseconds CCommandBase::toMillis(double seconds)
{
    // The cast drops fractions of a millisecond: 1.5 gives 1500, 0.0005 gives 0.
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}
