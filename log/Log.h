#ifndef PDULINK_LOG_LOG_H
#define PDULINK_LOG_LOG_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "LogQueue.h"

// The run-log engine: one text line per message, "[2024-03-05 14:07:09]:message", on standard
// output and in DIR/runlog.txt, which is rotated to DIR/runlog_20240305140709.txt once a line
// takes it past the maximum size. Until it is configured and started it writes nothing; the
// library's one engine is the exported global `runlog`, driven through initlog, writelog and
// stoplog, which serialise every call on g_log_mutex.
//
// Callers of the setters, start, stop and write must be serialised among themselves (g_log_mutex
// does that); the writer thread is the only other thread inside the engine. Lock order: the file
// lock before the queue lock, and the caller's g_log_mutex before both.
class CLog {
public:
    // tmQueueWait bounds how long write waits for room in a full queue; past it the record's
    // file line is dropped, so a writer that cannot open its file never blocks the library.
    explicit CLog(std::chrono::milliseconds tmQueueWait = std::chrono::milliseconds(200));
    // Ends the writer thread; records still queued are dropped.
    ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // The setters keep the current value when the new one is out of range and always return 0.
    int setLogDirName(const std::string& directory);  // creates the directory if nothing is there
    int setLogMaxSize(int maxSizeMiB);                // 1 to 99
    int setLogLevel(int level);                       // 1 to 4: the lowest level written
    int setLogFileCount(int fileCount);               // 1 to 99, the live file included
    int setSyncWriteLog(bool on);
    int setConsoleWrite(bool on);
    int setFileWrite(bool on);
    int getLogMaxSize() const { return m_nMaxSize; }
    int getLogLevel() const { return m_nLevel.load(); }
    int getLogFileCount() const { return m_nFileCount; }

    // Starts the writer thread when file output is on and synchronous writing off.
    int start();
    // Ends the writer thread, closes the file and switches console and synchronous output off,
    // whichever configuration the log was in. Queued records stay for the next writer thread.
    int stop();
    bool isStarted() const { return m_bStarted.load(); }

    // False when write would surely drop a record of this level: a check without locks for
    // callers that want to skip formatting a message nobody will see.
    bool mightWrite(unsigned level) const;
    // Filters one message and writes it: the console line at once, the file line in this thread
    // (synchronous mode) or through the queue.
    int write(unsigned level, const char* file, const char* function, unsigned line,
              const char* message);

    // "DEBUG ", "INFO  ", "WARN  ", "ERROR ", "CRITIC" for 1 to 5, empty for any other level.
    std::string levelName(unsigned level) const;
    // strftime of the local time, however long the locale makes the text.
    static std::string formatLocalTime(const char* format, std::time_t when);

private:
    bool waitForQueueRoom();
    LOG_ST makeRecord(unsigned level, const char* file, const char* function, unsigned line,
                      const char* message) const;
    void refreshMightWrite();

    void threadWriteLog();
    bool writeQueuedRecord();
    int writeLogSync(LOG_ST record);
    void writeFileLine(const LOG_ST& record);
    bool openLogFile();
    int checkLogFileSize();
    std::string rotatedPath() const;
    void deleteOldLogFiles(const std::string& directory);
    std::string livePath() const { return m_sDirName + "/" + m_sFileName; }
    std::string fileStem() const;
    std::string fileExtension() const;

    // Stream, directory, maximum size and file count are guarded by the file lock: the writer
    // thread reads them while a second initlog may change them.
    std::ofstream m_ofsLog;
    const std::string m_sFileName = "runlog.txt";
    std::string m_sDirName = "./";
    int m_nMaxSize = 10;
    std::atomic<int> m_nLevel{4};
    bool m_bSyncWrite = false;
    int m_nFileCount = 10;
    bool m_bConsoleWrite = false;
    bool m_bFileWrite = true;
    std::unique_ptr<std::thread> m_pThread;
    std::atomic<bool> m_bStarted{false};
    std::map<int, std::string> m_mapLevelNames;
    CLogQueue m_queue;
    std::mutex m_muConsole;
    std::mutex m_muFile;

    // Everything but the level that write's filter looks at, folded into one flag for mightWrite.
    std::atomic<bool> m_bMightWrite{false};
    const std::chrono::milliseconds m_tmQueueWait;
    // The writer's pop count when a producer last gave up waiting: until the writer takes a record
    // again, later producers drop at once instead of each waiting the full time.
    std::uint64_t m_nStalledAt = UINT64_MAX;
};

#endif
