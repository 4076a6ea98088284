#ifndef PDUCTL_COMMANDS_H
#define PDUCTL_COMMANDS_H

#include <string>
#include <vector>

#include <json/value.h>

#include "CommandTable.h"

class CRender;

// The commands of pductl, each one library call or a few, with its output printed through the
// render. A command that fails prints why: the result code, its name and its meaning when the
// library refused, a sentence otherwise.
class CCommands : public CCommandTable<CCommands> {
public:
    explicit CCommands(const CRender& render);

private:
    static const SCommand asCommands[];

    bool list(const Words& args);
    bool on(const Words& args);
    bool off(const Words& args);
    bool states(const Words& args);
    bool telemetry(const Words& args);
    bool follow(const Words& args);
    bool events(const Words& args);
    bool wait(const Words& args);
    bool log(const Words& args);
    bool version(const Words& args);

    bool switchOutlets(const Words& args, bool bOn);
    // The online devices; -4 (none registered) gives an empty list, not a failure.
    int readDevices(Json::Value& list);
    // Waits for `count` more callbacks under key, counted from `base`.
    bool awaitCallbacks(const std::string& key, int base, const Words& args, std::size_t at);
    using CCommandBase::fail;
    bool fail(int code);
};

#endif
