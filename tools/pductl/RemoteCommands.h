#ifndef PDUCTL_REMOTECOMMANDS_H
#define PDUCTL_REMOTECOMMANDS_H

#include <array>
#include <string>

#include "CommandTable.h"
#include "ServerClient.h"

class CRender;

// pductl's commands against a running pdulinkd (--server): the same names, tables and
// --json lines as against the library, plus "cycle". A failure prints the server's status,
// error code and message.
class CRemoteCommands : public CCommandTable<CRemoteCommands> {
public:
    CRemoteCommands(const CRender& render, CServerClient& client);

private:
    static const SCommand asCommands[];

    bool list(const Words& args);
    bool on(const Words& args);
    bool off(const Words& args);
    bool states(const Words& args);
    bool telemetry(const Words& args);
    bool cycle(const Words& args);
    bool wait(const Words& args);

    bool switchOutlets(const Words& args, bool bOn);
    // The outlet states as 1/0 (unknown counts as off) and the device's "total".
    bool readStates(const std::string& id, std::array<int, 8>& states, int& total);
    bool awaitJob(const std::string& location, double seconds, Json::Value& job);
    std::string devicePath(const std::string& id) const;
    using CCommandBase::fail;
    bool fail(const CServerClient::SReply& reply);

    CServerClient& m_client;
};

#endif
