/*
 * Finds the table row named by the first word, checks the argument count and calls the row's
 * handler on the derived set. help() prints from the same rows, so usage, help and dispatch stay
 * in step. TSet must derive from CCommandTable<TSet>, which the downcast in run() relies on.
 */
#ifndef PDUCTL_COMMANDTABLE_H
#define PDUCTL_COMMANDTABLE_H

#include <algorithm>
#include <cstddef>
#include <string>

#include "CommandBase.h"

// The dispatch over a command set's table, and its help. TSet is the command set
// (CCommands, CRemoteCommands); it owns its table, a static array handed to the constructor,
// so the table outlives every run.
template <class TSet>
class CCommandTable : public CCommandBase {
public:
    // The caller passes at least one word, since words[0] is the command name.
    bool run(const Words& words, bool& bQuit) override
    {
        begin(words);
        for (const SCommand* command = m_pBegin; command != m_pEnd; ++command) {
            if (words[0] != command->sName) continue;
            Words args(words.begin() + 1, words.end());
            if (args.size() < command->nMinArgs || args.size() > command->nMaxArgs)
                return fail(std::string("usage: ") + command->sName + " " + command->sArgs);
            bool bOk = (static_cast<TSet*>(this)->*command->handler)(args);
            // Reached only after a handler ran; a usage error or an unknown command leaves the
            // caller's bQuit alone.
            bQuit = m_bQuit;
            return bOk;
        }
        return fail("unknown command (try help)");
    }

protected:
    using Handler = bool (TSet::*)(const Words&);
    struct SCommand {
        const char* sName;
        const char* sArgs;
        std::size_t nMinArgs;
        std::size_t nMaxArgs;
        Handler handler;
        const char* sHelp;
    };

    template <std::size_t N>
    CCommandTable(const CRender& render, const SCommand (&table)[N])
        : CCommandBase(render), m_pBegin(table), m_pEnd(table + N)
    {
    }

    bool help(const Words&)
    {
        std::string text;
        for (const SCommand* command = m_pBegin; command != m_pEnd; ++command) {
            std::string head = std::string(command->sName) + " " + command->sArgs;
            // Pads to 34 characters: "follow <id> [count [seconds]]" has 29 and gets 5 spaces,
            // while a head of 34 or more still gets one.
            head.resize(std::max<std::size_t>(head.size() + 1, 34), ' ');
            text += "  " + head + command->sHelp + "\n";
        }
        emit(text);
        return true;
    }

private:
    const SCommand* m_pBegin;
    const SCommand* m_pEnd;
};

#endif
