/*
 * Splits input into lines, lines into commands and commands into words, and passes each word list
 * to the runner. False travels up from runLine to end the whole run.
 */
#include "Shell.h"

#include <sstream>
#include <vector>

#include "CommandRunner.h"
#include "Console.h"

namespace {
const char* const sPrompt = "pductl> ";

std::vector<std::string> words(const std::string& command)
{
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}
}  // namespace

bool CShell::runStream(std::istream& in, bool bInteractive)
{
    for (;;) {
        if (bInteractive) CConsole::Get().prompt(sPrompt);
        std::string line;
        // A last line without a line feed still counts as read and is run.
        bool bRead = static_cast<bool>(std::getline(in, line));
        if (bInteractive) CConsole::Get().promptAnswered();
        if (!bRead) {
            if (bInteractive) CConsole::Get().out("\n");
            return true;
        }
        if (!runLine(line, bInteractive)) return false;
    }
}

bool CShell::runLine(const std::string& line, bool bInteractive)
{
    // The comment is cut before the split at ";", so a ";" after "#" starts no command.
    std::istringstream commands(line.substr(0, line.find('#')));
    for (std::string command; std::getline(commands, command, ';');) {
        CCommandRunner::Words list = words(command);
        if (list.empty()) continue;
        bool bQuit = false;
        if (!m_commands.run(list, bQuit)) {
            // Once set, the flag stays set, so failed() still reports it after --keep-going has
            // run later commands.
            m_bFailed = m_bFailed || !bInteractive;
            if (!bInteractive && !m_bKeepGoing) return false;
        }
        if (bQuit) return false;
    }
    return true;
}
