#include "Log.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t nQueueSoftLimit = 100;
constexpr useconds_t nProducerPollUs = 100;
constexpr useconds_t nIdlePollUs = 500;
// A live file that cannot be opened is tried again at this pace, not on every turn.
constexpr useconds_t nOpenRetryUs = 50000;
constexpr std::streamoff nBytesPerMiB = 1048576;
constexpr std::size_t nMaxTimeText = 4096;
// Rotations within one second get the suffixes _01 to _99; past that the last name is reused.
constexpr int nMaxSameSecond = 99;

bool inRange(int value, int lowest, int highest) { return value >= lowest && value <= highest; }

std::string textOf(const char* text) { return text ? text : ""; }

void writeLine(std::ostream& out, const LOG_ST& record)
{
    out << '[' << record.m_sTime << "]:" << record.m_sMessage << '\n';
    out.flush();
}

std::string sameSecondSuffix(int n) { return (n < 10 ? "_0" : "_") + std::to_string(n); }

bool isRotatedName(const std::string& name, const std::string& prefix, const std::string& ext)
{
    return name.size() >= prefix.size() + ext.size() && name.compare(0, prefix.size(), prefix) == 0
           && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

}  // namespace

CLog::CLog(std::chrono::milliseconds tmQueueWait)
    : m_mapLevelNames{{1, "DEBUG "}, {2, "INFO  "}, {3, "WARN  "}, {4, "ERROR "}, {5, "CRITIC"}},
      m_tmQueueWait(tmQueueWait)
{
}

CLog::~CLog()
{
    m_bMightWrite.store(false);
    if (m_pThread) {
        m_bStarted.store(false);
        m_pThread->join();
    }
}

int CLog::setLogDirName(const std::string& directory)
{
    {
        std::lock_guard<std::mutex> lock(m_muFile);
        m_sDirName = directory;
    }
    if (access(directory.c_str(), F_OK) != 0) mkdir(directory.c_str(), 0755);
    refreshMightWrite();
    return 0;
}

int CLog::setLogMaxSize(int maxSizeMiB)
{
    std::lock_guard<std::mutex> lock(m_muFile);
    if (inRange(maxSizeMiB, 1, 99)) m_nMaxSize = maxSizeMiB;
    return 0;
}

int CLog::setLogLevel(int level)
{
    if (inRange(level, 1, 4)) m_nLevel.store(level);
    return 0;
}

int CLog::setLogFileCount(int fileCount)
{
    std::lock_guard<std::mutex> lock(m_muFile);
    if (inRange(fileCount, 1, 99)) m_nFileCount = fileCount;
    return 0;
}

int CLog::setSyncWriteLog(bool on)
{
    m_bSyncWrite = on;
    refreshMightWrite();
    return 0;
}

int CLog::setConsoleWrite(bool on)
{
    m_bConsoleWrite = on;
    refreshMightWrite();
    return 0;
}

int CLog::setFileWrite(bool on)
{
    m_bFileWrite = on;
    refreshMightWrite();
    return 0;
}

int CLog::start()
{
    if (m_bStarted.load() || !m_bFileWrite) return 0;
    if (!m_bSyncWrite && !m_pThread) {
        m_bStarted.store(true);
        try {
            m_pThread = std::make_unique<std::thread>(&CLog::threadWriteLog, this);
        } catch (...) {
            m_bStarted.store(false);
            throw;
        }
    }
    refreshMightWrite();
    return 0;
}

int CLog::stop()
{
    // A host that switches the log off means all of it: synchronous and console-only
    // configurations stop writing too, not only the one with a writer thread.
    m_bSyncWrite = false;
    m_bConsoleWrite = false;
    if (m_pThread) {
        m_bStarted.store(false);
        m_pThread->join();
        m_pThread.reset();
    }
    refreshMightWrite();
    std::lock_guard<std::mutex> lock(m_muFile);
    if (m_ofsLog.is_open()) m_ofsLog.close();
    return 0;
}

void CLog::refreshMightWrite()
{
    m_bMightWrite.store(!m_sDirName.empty() && (m_bConsoleWrite || m_bFileWrite)
                        && (m_bStarted.load() || m_bSyncWrite || m_bConsoleWrite));
}

bool CLog::mightWrite(unsigned level) const
{
    return level >= static_cast<unsigned>(m_nLevel.load()) && m_bMightWrite.load();
}

int CLog::write(unsigned level, const char* file, const char* function, unsigned line,
                const char* message)
{
    if (level < static_cast<unsigned>(m_nLevel.load())) return 0;
    if (!m_bStarted.load() && !m_bSyncWrite && !m_bConsoleWrite) return 0;
    if (m_sDirName.empty()) return 0;
    if (!m_bConsoleWrite && !m_bFileWrite) return 0;
    // Only a record bound for the queue needs room in it; the console line goes out regardless.
    const bool bQueued = m_bFileWrite && !m_bSyncWrite;
    const bool bRoom = !bQueued || waitForQueueRoom();
    LOG_ST record = makeRecord(level, file, function, line, message);
    if (m_bConsoleWrite) {
        std::lock_guard<std::mutex> lock(m_muConsole);
        writeLine(std::cout, record);
    }
    if (!m_bFileWrite) return 0;
    if (m_bSyncWrite)
        writeLogSync(std::move(record));
    else if (bRoom)
        m_queue.push(std::move(record));
    return 0;
}

bool CLog::waitForQueueRoom()
{
    if (m_queue.size() <= nQueueSoftLimit) return true;
    if (m_queue.popped() == m_nStalledAt) return false;
    const auto deadline = std::chrono::steady_clock::now() + m_tmQueueWait;
    while (m_queue.size() > nQueueSoftLimit) {
        if (std::chrono::steady_clock::now() >= deadline) {
            m_nStalledAt = m_queue.popped();
            return false;
        }
        usleep(nProducerPollUs);
    }
    return true;
}

LOG_ST CLog::makeRecord(unsigned level, const char* file, const char* function, unsigned line,
                        const char* message) const
{
    LOG_ST record;
    record.m_sLevel = levelName(level);
    record.m_sFile = textOf(file);
    record.m_sFunction = textOf(function);
    record.m_nLine = static_cast<std::int32_t>(line);
    record.m_sMessage = textOf(message);
    record.m_sTime = formatLocalTime("%Y-%m-%d %X", std::time(nullptr));
    record.m_nPid = static_cast<std::int32_t>(getpid());
    record.m_idThread = std::this_thread::get_id();
    return record;
}

std::string CLog::levelName(unsigned level) const
{
    const auto it = m_mapLevelNames.find(static_cast<int>(level));
    return it == m_mapLevelNames.end() ? std::string() : it->second;
}

std::string CLog::formatLocalTime(const char* format, std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    // The locale decides how long "%X" is; grow until the text fits.
    for (std::size_t nCapacity = 32; nCapacity <= nMaxTimeText; nCapacity *= 2) {
        std::string text(nCapacity, '\0');
        const std::size_t nLength = std::strftime(&text[0], nCapacity, format, &local);
        if (nLength > 0) {
            text.resize(nLength);
            return text;
        }
    }
    return std::string();
}

// The live file is opened when the first record waits rather than when the thread starts, so a
// log that writes nothing leaves no file behind (with an empty directory text the path would be
// /runlog.txt).
void CLog::threadWriteLog()
{
    // Named so that a host's debugger, top and the tests can tell the log writer apart.
    pthread_setname_np(pthread_self(), "pdulink-log");
    while (m_bStarted.load()) {
        if (m_queue.empty())
            usleep(nIdlePollUs);
        else if (!writeQueuedRecord())
            usleep(nOpenRetryUs);
    }
    std::lock_guard<std::mutex> lock(m_muFile);
    if (m_ofsLog.is_open()) m_ofsLog.close();
}

bool CLog::writeQueuedRecord()
{
    std::lock_guard<std::mutex> lock(m_muFile);
    if (!m_ofsLog.is_open()) return openLogFile();
    LOG_ST record;
    if (m_queue.pop(record)) writeFileLine(record);
    checkLogFileSize();
    return true;
}

int CLog::writeLogSync(LOG_ST record)
{
    std::lock_guard<std::mutex> lock(m_muFile);
    if (!m_ofsLog.is_open()) openLogFile();
    writeFileLine(record);
    checkLogFileSize();
    if (m_ofsLog.is_open()) m_ofsLog.close();
    return 0;
}

void CLog::writeFileLine(const LOG_ST& record)
{
    writeLine(m_ofsLog, record);
    // A stream that failed (a full disk, say) would swallow every later line; closing it makes
    // the next record open the live file afresh.
    if (!m_ofsLog && m_ofsLog.is_open()) m_ofsLog.close();
}

bool CLog::openLogFile()
{
    m_ofsLog.open(livePath(), std::ios::out | std::ios::app);
    return m_ofsLog.is_open();
}

int CLog::checkLogFileSize()
{
    if (!m_ofsLog.is_open()) return 0;
    // One seek that also tells the position: seekp and then tellp asked the system twice for
    // every line written.
    const std::streamoff nSize = m_ofsLog.rdbuf()->pubseekoff(0, std::ios::end, std::ios::out);
    if (nSize <= m_nMaxSize * nBytesPerMiB) return 0;
    const std::string sRotated = rotatedPath();
    m_ofsLog.close();
    std::rename(livePath().c_str(), sRotated.c_str());
    deleteOldLogFiles(m_sDirName);
    return 0;
}

// runlog.txt -> runlog_20240305140709.txt, and a second rotation within that second ->
// runlog_20240305140709_01.txt, which sorts after the first because '.' < '_'.
std::string CLog::rotatedPath() const
{
    const std::string sBase = m_sDirName + "/" + fileStem() + "_"
                              + formatLocalTime("%Y%m%d%H%M%S", std::time(nullptr));
    std::string sPath = sBase + fileExtension();
    for (int n = 1; n <= nMaxSameSecond && access(sPath.c_str(), F_OK) == 0; ++n)
        sPath = sBase + sameSecondSuffix(n) + fileExtension();
    return sPath;
}

// Keeps the newest fileCount - 1 rotated files, so that with the live file the directory holds
// fileCount log files. Only names made by rotatedPath are considered.
void CLog::deleteOldLogFiles(const std::string& directory)
{
    std::unique_ptr<DIR, int (*)(DIR*)> pDir(opendir(directory.c_str()), &closedir);
    if (!pDir) return;
    const std::string sPrefix = fileStem() + "_";
    const std::string sExtension = fileExtension();
    std::vector<std::string> names;
    while (const dirent* pEntry = readdir(pDir.get())) {
        if (isRotatedName(pEntry->d_name, sPrefix, sExtension)) names.emplace_back(pEntry->d_name);
    }
    std::sort(names.begin(), names.end());
    const std::size_t nKeep = static_cast<std::size_t>(m_nFileCount) - 1;
    for (std::size_t i = 0; i + nKeep < names.size(); ++i)
        std::remove((directory + "/" + names[i]).c_str());
}

std::string CLog::fileStem() const { return m_sFileName.substr(0, m_sFileName.find('.')); }

std::string CLog::fileExtension() const
{
    const std::size_t nDot = m_sFileName.find('.');
    return nDot == std::string::npos ? std::string() : m_sFileName.substr(nDot);
}
