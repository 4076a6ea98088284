#include "StartLog.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "pdulink.h"

CStartLog::CStartLog()
{
    char name[] = "/tmp/pdulink-start-XXXXXX";
    if (::mkdtemp(name)) m_sDir = name;
    // Written at once (no writer thread lag), to the file only: standard output may be a pipe
    // that a parent reads.
    initlog(m_sDir.c_str(), 10, 1, 2, true, false, true);
}

CStartLog::~CStartLog()
{
    stop();
    if (m_sDir.empty()) return;
    std::remove((m_sDir + "/runlog.txt").c_str());
    ::rmdir(m_sDir.c_str());
}

std::string CStartLog::refusedLimit() const
{
    std::ifstream log(m_sDir + "/runlog.txt");
    for (std::string line; std::getline(log, line);) {
        auto at = line.find("PDULINK_MAX_CONNECTIONS=");
        if (at != std::string::npos) return line.substr(at);
    }
    return {};
}

void CStartLog::stop() { stoplog(); }
