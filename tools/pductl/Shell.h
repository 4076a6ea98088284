#ifndef PDUCTL_SHELL_H
#define PDUCTL_SHELL_H

#include <istream>
#include <string>

class CCommandRunner;

// Reads commands and hands them to a command runner: a line holds one or more commands separated by
// ";", "#" starts a comment. Outside a terminal the first failure ends the run unless the run
// keeps going; at a terminal a failure is only reported.
class CShell {
public:
    CShell(CCommandRunner& commands, bool bKeepGoing) : m_commands(commands), m_bKeepGoing(bKeepGoing) {}

    // Runs the lines of a stream; with a prompt when bInteractive. False when the run should end
    // here (quit, or a failure that is not to be passed over).
    bool runStream(std::istream& in, bool bInteractive);
    bool runLine(const std::string& line, bool bInteractive);

    bool failed() const { return m_bFailed; }

private:
    CCommandRunner& m_commands;
    bool m_bKeepGoing;
    bool m_bFailed = false;
};

#endif
