/*
 * Serialises output from the commands and the library's threads. The printing methods take m_mtx
 * and then call write(), which expects it held; the mutex is not recursive, so they must not call
 * one another.
 */
#include "Console.h"

#include <cstdio>

CConsole& CConsole::Get()
{
    static CConsole* console = new CConsole();
    return *console;
}

void CConsole::out(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    write(stdout, text);
}

void CConsole::err(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    write(stderr, text);
}

void CConsole::async(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    // The newline leaves the prompt's line and the prompt is printed again afterwards, so text has
    // to end with its own newline.
    if (m_bPromptShown) write(stdout, "\n");
    write(stdout, text);
    if (m_bPromptShown) write(stdout, m_sPrompt);
}

void CConsole::prompt(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_sPrompt = text;
    m_bPromptShown = true;
    write(stdout, text);
}

void CConsole::promptAnswered()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_bPromptShown = false;
}

void CConsole::close()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_bClosed = true;
}

void CConsole::write(FILE* stream, const std::string& text)
{
    if (m_bClosed) return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}
