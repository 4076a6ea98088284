#ifndef PDUCTL_REMOTECOMMANDS_H
#define PDUCTL_REMOTECOMMANDS_H

#include <array>
#include <string>

#include "CommandRunner.h"
#include "ServerClient.h"

class CRender;

// pductl's commands against a running pdulinkd (--server): the same names, tables and
// --json lines as against the library, plus "cycle". A failure prints the server's status,
// error code and message.
class CRemoteCommands : public CCommandRunner {
public:
    CRemoteCommands(const CRender& render, CServerClient& client)
        : m_render(render), m_client(client)
    {
    }

    bool run(const Words& words, bool& bQuit) override;

private:
    using Handler = bool (CRemoteCommands::*)(const Words&);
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
    bool cycle(const Words& args);
    bool wait(const Words& args);
    bool sleep(const Words& args);
    bool echo(const Words& args);
    bool help(const Words& args);
    bool quit(const Words& args);

    bool switchOutlets(const Words& args, bool bOn);
    // The outlet states as 1/0 (unknown counts as off) and the device's "total".
    bool readStates(const std::string& id, std::array<int, 8>& states, int& total);
    bool awaitJob(const std::string& location, double seconds, Json::Value& job);
    bool parseSeconds(const std::string& text, double& seconds);
    std::string devicePath(const std::string& id) const;
    void emit(const std::string& text);
    bool fail(const std::string& message);
    bool fail(const CServerClient::SReply& reply);

    const CRender& m_render;
    CServerClient& m_client;
    std::string m_sCommand;
    bool m_bQuit = false;
};

#endif
