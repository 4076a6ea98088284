// pductl: a host for pdulink on the command line. It starts the service, then runs commands
// from arguments, a script or a terminal, and stops the service when they are done.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>

#include "CallbackHub.h"
#include "Commands.h"
#include "Console.h"
#include "JsonRender.h"
#include "Options.h"
#include "RemoteCommands.h"
#include "ServerClient.h"
#include "Shell.h"
#include "TableRender.h"
#include "pdulink.h"

namespace {
constexpr int nExitFailed = 1;
constexpr int nExitUsage = 2;

bool startService(const COptions& options, const CRender& render)
{
    int rc = PDU_OK;
    std::string step = "credentials";
    if (options.m_bCredentials)
        rc = pdu_set_device_credentials(options.m_sUser.c_str(), options.m_sPassword.c_str());
    if (rc == PDU_OK) {
        step = "start port " + std::to_string(options.m_nPort);
        rc = pdu_startsrv(options.m_nPort);
    }
    if (rc == PDU_OK) {
        // The one line a script waits for: the port bound, the system's choice for --port 0.
        CConsole::Get().err("pductl: listening on port " + std::to_string(pdu_get_port()) + "\n");
        return true;
    }
    std::string text = render.failure(step, rc);
    render.failuresToStdout() ? CConsole::Get().out(text) : CConsole::Get().err(text);
    return false;
}

// Script first, then the commands of the arguments; standard input only when neither is given.
// False when the script cannot be read; a quit or a failed command ends the run early.
bool runCommands(const COptions& options, CShell& shell)
{
    if (!options.m_sScript.empty()) {
        std::ifstream file;
        if (options.m_sScript != "-") {
            file.open(options.m_sScript);
            if (!file) {
                CConsole::Get().err("pductl: cannot read " + options.m_sScript + "\n");
                return false;
            }
        }
        std::istream& script = options.m_sScript == "-" ? std::cin : file;
        if (!shell.runStream(script, false)) return true;
    }
    if (!options.m_sCommands.empty()) {
        shell.runLine(options.m_sCommands, false);
        return true;
    }
    if (!options.m_sScript.empty()) return true;
    bool bTerminal = isatty(STDIN_FILENO);
    if (bTerminal && !options.m_sServer.empty()) {
        CConsole::Get().err("pductl: sending commands to " + options.m_sServer +
                            "; 'help' lists the commands\n");
    } else if (bTerminal) {
        CConsole::Get().err("pductl: 'help' lists the commands\n");
        // A person at the prompt sees devices come and go without asking.
        pdu_set_event_callback(&CCallbackHub::onEvent);
    }
    shell.runStream(std::cin, bTerminal);
    return true;
}

// --server: the same commands against a running pdulinkd; nothing is started here.
int runRemote(const COptions& options, const CRender& render)
{
    CServerClient client;
    std::string error;
    if (!client.open(options.m_sServer, options.m_sToken, error)) {
        std::cerr << "pductl: " << error << "\n";
        return nExitUsage;
    }
    CRemoteCommands commands(render, client);
    CShell shell(commands, options.m_bKeepGoing);
    bool bRead = runCommands(options, shell);
    CConsole::Get().close();
    return !bRead || shell.failed() ? nExitFailed : 0;
}
}  // namespace

int main(int argc, char** argv)
{
    COptions options;
    if (!options.parse(argc, argv)) {
        std::cerr << "pductl: " << options.error() << "\n" << COptions::usage();
        return nExitUsage;
    }
    if (options.m_bHelp) {
        std::cout << COptions::usage();
        return 0;
    }
    CCallbackHub& hub = CCallbackHub::Get();
    if (options.m_bJson)
        hub.setRender(std::make_unique<CJsonRender>());
    else
        hub.setRender(std::make_unique<CTableRender>());
    if (!options.m_sServer.empty()) return runRemote(options, hub.render());
    if (!startService(options, hub.render())) return nExitFailed;

    CCommands commands(hub.render());
    CShell shell(commands, options.m_bKeepGoing);
    bool bRead = runCommands(options, shell);
    pdu_stopsrv();
    CConsole::Get().close();
    return !bRead || shell.failed() ? nExitFailed : 0;
}
