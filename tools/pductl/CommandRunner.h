#ifndef PDUCTL_COMMANDRUNNER_H
#define PDUCTL_COMMANDRUNNER_H

#include <string>
#include <vector>

// What the shell hands each command to: the library in this process (CCommands) or a
// running pdulinkd (CRemoteCommands).
class CCommandRunner {
public:
    using Words = std::vector<std::string>;

    virtual ~CCommandRunner() = default;
    // Runs one command given as its words; false when it failed. bQuit is set by "quit".
    virtual bool run(const Words& words, bool& bQuit) = 0;
};

#endif
