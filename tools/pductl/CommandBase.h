#ifndef PDUCTL_COMMANDBASE_H
#define PDUCTL_COMMANDBASE_H

#include <chrono>
#include <string>

#include <json/value.h>

#include "CommandRunner.h"

class CRender;

// What the library's and the server's command sets have in common: the commands that touch
// neither (sleep, echo, quit), reading seconds, and printing output and failures through the
// render. The command line being run is kept here so that every failure names it.
class CCommandBase : public CCommandRunner {
protected:
    explicit CCommandBase(const CRender& render) : m_render(render) {}

    bool sleep(const Words& args);
    bool echo(const Words& args);
    bool quit(const Words& args);

    // Called by the dispatch before each command: the words become the failure texts' command.
    void begin(const Words& words);
    bool parseSeconds(const std::string& text, double& seconds);
    void emit(const std::string& text);
    bool fail(const std::string& message);
    // Prints an already rendered failure where the render wants failures; always false.
    bool report(const std::string& text);
    const std::string& commandLine() const { return m_sCommand; }

    static Json::Value jsonObject(const char* key, const Json::Value& value);
    static std::chrono::milliseconds toMillis(double seconds);

    static const char* const sDefaultWaitSec;

    const CRender& m_render;
    bool m_bQuit = false;

private:
    std::string m_sCommand;
};

#endif
