#ifndef PDUCTL_COMMANDS_H
#define PDUCTL_COMMANDS_H

#include <string>
#include <vector>

#include <json/value.h>

#include "CommandRunner.h"

class CRender;

// The commands of pductl, each one library call or a few, with its output printed through the
// render. A command that fails prints why: the result code, its name and its meaning when the
// library refused, a sentence otherwise.
class CCommands : public CCommandRunner {
public:

    explicit CCommands(const CRender& render) : m_render(render) {}

    // Runs one command given as its words; false when it failed. bQuit is set by "quit".
    bool run(const Words& words, bool& bQuit) override;

private:
    using Handler = bool (CCommands::*)(const Words&);
    struct SCommand {
        const char* sName;
        const char* sArgs;
        std::size_t nMinArgs;
        std::size_t nMaxArgs;
        Handler handler;
        const char* sHelp;
    };
    static const SCommand asCommands[];

    bool list(const Words& args);
    bool on(const Words& args);
    bool off(const Words& args);
    bool states(const Words& args);
    bool telemetry(const Words& args);
    bool follow(const Words& args);
    bool events(const Words& args);
    bool wait(const Words& args);
    bool sleep(const Words& args);
    bool log(const Words& args);
    bool version(const Words& args);
    bool echo(const Words& args);
    bool help(const Words& args);
    bool quit(const Words& args);

    bool switchOutlets(const Words& args, bool bOn);
    // The online devices; -4 (none registered) gives an empty list, not a failure.
    int readDevices(Json::Value& list);
    // Waits for `count` more callbacks under key, counted from `base`.
    bool awaitCallbacks(const std::string& key, int base, const Words& args, std::size_t at);
    bool parseSeconds(const std::string& text, double& seconds);
    void emit(const std::string& text);
    bool fail(int code);
    bool fail(const std::string& message);

    const CRender& m_render;
    std::string m_sCommand;
    bool m_bQuit = false;
};

#endif
