/*
 * Tests the log engine on real files, threads and standard output, in two ways. RunLogApi and the
 * fixtures derived from it drive the global runlog through initlog, writelog and stoplog; the
 * other tests build their own CLog and set it up with configure. Each test that writes files does
 * so in a temporary directory. In asynchronous mode a writer thread takes lines from a queue, so
 * file checks there poll with eventually, while synchronous mode can be checked as soon as the
 * call returns. Putting a plain file in place of the log directory stalls the writer and keeps
 * records queued.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "LogGlobals.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The unit of the maximum log size: a setting of 1 allows 1048576 bytes.
constexpr std::uintmax_t kMiB = 1048576;
// "[", the 19 characters of "2024-03-05 14:07:09" (the C locale's "%X"), "]:" and "\n".
constexpr std::uintmax_t kLineOverhead = 23;

// Owns a fresh directory under /tmp and deletes it with its contents. Declare it before a CLog
// that writes there, so that the log is destroyed first.
class CTempDir {
public:
    CTempDir()
    {
        // mkdtemp replaces the X characters in place, so the name has to be a writable array and
        // not a string literal.
        char name[] = "/tmp/pdulink_log_XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
        m_sPath = name;
    }
    ~CTempDir()
    {
        // The overload with an error code is used because this runs in a destructor, where an
        // exception from a failed removal would end the process.
        std::error_code ec;
        fs::remove_all(m_sPath, ec);
    }
    std::string path() const { return m_sPath; }
    std::string path(const std::string& name) const { return m_sPath + "/" + name; }

private:
    std::string m_sPath;
};

// A missing file reads as an empty string, which lets callers poll for content before the file has
// been created.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces existing content. The temporary stream is closed at the end of the statement, so the
// text is in the file when the function returns.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Size in bytes, or -1 when there is no such file.
std::intmax_t sizeOf(const std::string& path)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<std::intmax_t>(size);
}

// Polls about every millisecond. The condition is checked before the deadline, so it runs at least
// once, and true is returned as soon as it holds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Log text with every line's time stamp replaced by "T", so that lines compare exactly.
std::string withoutTimes(const std::string& text)
{
    // Compiled once and reused by later calls. It matches a complete stamp anywhere in the text,
    // so a message that contained one would be altered too.
    static const std::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]:)");
    return std::regex_replace(text, stamp, "[T]:");
}

// "[T]:r1\n[T]:r2\n..." for the messages prefix+first to prefix+last.
std::string numberedLines(const std::string& prefix, int first, int last)
{
    std::string text;
    for (int i = first; i <= last; ++i) text += "[T]:" + prefix + std::to_string(i) + "\n";
    return text;
}

// The run log's writer threads alive in this process, found by the name the engine gives them.
int writerThreads()
{
    int count = 0;
    // On Linux each entry here is one thread, and its comm file holds the thread's name. A thread
    // that ends during the walk yields an empty name and is not counted.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == "pdulink-log") ++count;
    }
    return count;
}

bool isOpenInProcess(const std::string& path)
{
    // The links in /proc/self/fd show resolved paths, so the path has to be resolved as well
    // before comparing. The weak form also accepts a file that does not exist.
    const fs::path target = fs::weakly_canonical(path);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // A descriptor may be closed between listing and reading it; with the error code that
        // gives an empty path, which simply does not match.
        if (fs::read_symlink(entry.path(), ec) == target) return true;
    }
    return false;
}

std::set<std::string> namesIn(const std::string& directory)
{
    // The set keeps the names sorted byte by byte, and rotatedIn depends on that order.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Rotated log files in byte-wise order, which is oldest first.
std::vector<std::string> rotatedIn(const std::string& directory)
{
    std::vector<std::string> rotated;
    for (const std::string& name : namesIn(directory)) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The live runlog.txt fails it because a dot follows "runlog" instead of an
        // underscore.
        if (name.rfind("runlog_", 0) == 0) rotated.push_back(name);
    }
    return rotated;
}

// A regular file where the log expects its directory: opening DIR/runlog.txt fails, even for
// root, until releaseDirectory puts a real directory there.
void holdDirectory(const std::string& path) { writeFile(path, ""); }

// The placeholder has to go first, since a directory cannot be created over a file.
// create_directory does not fail if a directory is already there by then.
void releaseDirectory(const std::string& path)
{
    fs::remove(path);
    fs::create_directory(path);
}

// All settings are made before start. Values outside a setter's range leave the default in place,
// so a maximum size of 0 means 10 MiB. Level 1 lets every message of these tests through, and the
// console is off so that the file is the only output.
void configure(CLog& log, const std::string& directory, int maxSizeMiB, int fileCount, bool sync)
{
    log.setLogDirName(directory);
    log.setLogMaxSize(maxSizeMiB);
    log.setLogLevel(1);
    log.setLogFileCount(fileCount);
    log.setSyncWriteLog(sync);
    log.setFileWrite(true);
    log.setConsoleWrite(false);
    log.start();
}

// The message goes where writelog takes its format string, so keep the per cent sign out of test
// messages.
void logText(CLog& log, const std::string& message)
{
    log.write(1, "LogTest", "logText", 1, message.c_str());
}

// Names the cases of a table after their `name` field.
struct CaseName {
    // Works for any parameter struct with a `name` field. GoogleTest needs the names to be unique
    // within a suite and free of spaces and punctuation.
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& caseInfo) const
    {
        return caseInfo.param.name;
    }
};

// The run log reached through the exported functions, as the library and hosts use it.
class RunLogApi : public testing::Test {
protected:
    // The run log is a global that outlives the test. Stopping it here comes before the fixture's
    // m_dir is destroyed and its directory deleted.
    void TearDown() override { stoplog(); }

    std::string live() const { return m_dir.path("runlog.txt"); }

    CTempDir m_dir;
};

TEST_F(RunLogApi, WritesNothingBeforeInitlog)
{
    const fs::path previous = fs::current_path();
    // Moving into the empty directory would reveal a log file written to a relative path.
    fs::current_path(m_dir.path());
    testing::internal::CaptureStdout();
    // The levels include 7 and -1, which lie outside the table of level names.
    for (int level : {1, 2, 3, 4, 5, 7, -1}) writelog(level, "LogTest", "test", 1, "level %d", level);
    // Stopping a log that was never started is part of the test, as is writing afterwards.
    stoplog();
    writelog(5, "LogTest", "test", 2, "after a stop");
    const std::string console = testing::internal::GetCapturedStdout();
    // The old working directory must be back before the fixture deletes the temporary one.
    fs::current_path(previous);

    EXPECT_EQ(console, "");
    EXPECT_FALSE(runlog.isStarted());
    EXPECT_TRUE(fs::is_empty(m_dir.path()));
}

TEST_F(RunLogApi, LineIsTimeAndMessageOnConsoleAndInFile)
{
    // The third argument is the level threshold; the last three switch synchronous mode, console
    // output and file output, in that order.
    initlog(m_dir.path().c_str(), 10, 1, 10, false, true, true);
    ASSERT_TRUE(runlog.isStarted());
    // Taken before and after the writes to bracket the stamp. Comparing as text works because the
    // fields have a fixed width and run from year to second.
    const std::string before = CLog::formatLocalTime("%Y-%m-%d %H:%M:%S", std::time(nullptr));
    testing::internal::CaptureStdout();
    writelog(1, "PduMan", "set_log", 42, "abc %d", 5);
    writelog(1, "PduMan", "set_log", 43, "%s", "two\nlines");
    const std::string console = testing::internal::GetCapturedStdout();
    const std::string after = CLog::formatLocalTime("%Y-%m-%d %H:%M:%S", std::time(nullptr));

    // A line break inside a message is passed on as it is, so "lines" appears without a stamp of
    // its own.
    EXPECT_EQ(withoutTimes(console), "[T]:abc 5\n[T]:two\nlines\n");
    // Skips the opening bracket and takes the 19 characters of the time.
    const std::string stamp = console.substr(1, 19);
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
    // The console line is written during the call but the file line by the writer thread, so only
    // the file needs polling. Both must be byte for byte the same, stamp included.
    EXPECT_TRUE(eventually([&] { return readFile(live()) == console; })) << readFile(live());

    stoplog();
    EXPECT_FALSE(runlog.isStarted());
    testing::internal::CaptureStdout();
    writelog(1, "PduMan", "set_log", 44, "after stop");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(readFile(live()), console);
}

TEST_F(RunLogApi, InitlogAgainReappliesSettingsWithoutASecondWriter)
{
    // Counts are compared with this starting value rather than with zero, so other writers in the
    // process do not matter.
    const int base = writerThreads();
    initlog(m_dir.path().c_str(), 10, 1, 10, false, false, true);
    ASSERT_TRUE(eventually([&] { return writerThreads() == base + 1; }));

    // This directory does not exist yet; initlog has to create it.
    const std::string second = m_dir.path("second");
    initlog(second.c_str(), 10, 1, 10, false, false, true);
    EXPECT_TRUE(runlog.isStarted());
    EXPECT_TRUE(fs::is_directory(second));
    // Checked at once after the second initlog: the running writer is kept and merely gets the new
    // settings.
    EXPECT_EQ(writerThreads(), base + 1);
    writelog(1, "LogTest", "test", 1, "to the second directory");
    EXPECT_TRUE(eventually([&] {
        return withoutTimes(readFile(second + "/runlog.txt")) == "[T]:to the second directory\n";
    }));

    stoplog();
    // Polled, so the thread need not be gone at the moment stoplog returns.
    EXPECT_TRUE(eventually([&] { return writerThreads() == base; }));
    initlog(second.c_str(), 10, 1, 10, false, false, true);
    EXPECT_TRUE(runlog.isStarted());
    EXPECT_TRUE(eventually([&] { return writerThreads() == base + 1; }));
}

TEST_F(RunLogApi, RecordsQueuedAtStopAreWrittenFirstByTheNextWriter)
{
    const std::string held = m_dir.path("held");
    // With a file in the directory's place the first writer cannot open its log, so the five
    // records are still queued when stoplog is called.
    holdDirectory(held);
    initlog(held.c_str(), 10, 1, 10, false, false, true);
    for (int i = 1; i <= 5; ++i) writelog(1, "LogTest", "test", i, "old %d", i);
    stoplog();

    releaseDirectory(held);
    initlog(held.c_str(), 10, 1, 10, false, false, true);
    writelog(1, "LogTest", "test", 6, "new 1");
    const std::string file = held + "/runlog.txt";
    // The newest record is the last to be written, so once it shows up the whole file can be
    // compared.
    EXPECT_TRUE(eventually([&] { return readFile(file).find("new 1") != std::string::npos; }));
    EXPECT_EQ(withoutTimes(readFile(file)), numberedLines("old ", 1, 5) + "[T]:new 1\n");
}

TEST_F(RunLogApi, UnwritableLogPathDoesNotHoldCallers)
{
    const std::string held = m_dir.path("held");
    holdDirectory(held);
    initlog(held.c_str(), 10, 1, 10, false, true, true);
    testing::internal::CaptureStdout();
    // A thread of its own lets the test limit the wait to 30 seconds and notice callers that are
    // held up.
    auto producer = std::async(std::launch::async, [] {
        for (int i = 1; i <= 1000; ++i) writelog(1, "LogTest", "producer", i, "m%d", i);
    });
    const bool bReturned = producer.wait_for(30s) == std::future_status::ready;
    // The capture ends before the assertion below, so standard output is restored even if that one
    // leaves the test.
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bReturned);
    // Losing the file line does not cost the console line: all 1000 appear there in order.
    EXPECT_EQ(withoutTimes(console), numberedLines("m", 1, 1000));

    // The first 101 records found room in the queue; the others lost their file line.
    releaseDirectory(held);
    const std::string file = held + "/runlog.txt";
    EXPECT_TRUE(eventually([&] { return readFile(file).find("]:m101\n") != std::string::npos; }));
    EXPECT_EQ(withoutTimes(readFile(file)), numberedLines("m", 1, 101));
}

TEST_F(RunLogApi, SyncModeWritesInTheCallersThreadAndClosesTheFile)
{
    const int base = writerThreads();
    initlog(m_dir.path().c_str(), 10, 1, 10, true, false, true);
    // isStarted tells whether a writer thread runs, so it stays false in synchronous mode although
    // logging is on.
    EXPECT_FALSE(runlog.isStarted());

    writelog(1, "LogTest", "test", 1, "one");
    // No polling here: the line is in the file when writelog returns.
    EXPECT_EQ(withoutTimes(readFile(live())), "[T]:one\n");
    EXPECT_FALSE(isOpenInProcess(live()));
    EXPECT_EQ(writerThreads(), base);

    // As the file is not kept open between lines, the next one creates it anew instead of going to
    // a deleted file.
    fs::remove(live());
    writelog(1, "LogTest", "test", 2, "two");
    EXPECT_EQ(withoutTimes(readFile(live())), "[T]:two\n");
}

class RunLogThreshold : public RunLogApi, public testing::WithParamInterface<int> {};

TEST_P(RunLogThreshold, WritesLevelsFromTheThresholdUp)
{
    const int threshold = GetParam();
    initlog(m_dir.path().c_str(), 10, threshold, 10, false, true, false);
    testing::internal::CaptureStdout();
    std::string expected;
    // With threshold 3, for example, levels 3, 4, 5 and 7 are expected. Level 7 has no name in the
    // table but is still written.
    for (int level : {1, 2, 3, 4, 5, 7}) {
        writelog(level, "LogTest", "test", 1, "level %d", level);
        if (level >= threshold) expected += "[T]:level " + std::to_string(level) + "\n";
    }
    EXPECT_EQ(withoutTimes(testing::internal::GetCapturedStdout()), expected);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, RunLogThreshold, testing::Values(1, 2, 3, 4),
                         [](const testing::TestParamInfo<int>& caseInfo) {
                             return "Threshold" + std::to_string(caseInfo.param);
                         });

// One combination of switches, shared by two suites. Only RunLogSilent evaluates bEmptyDirectory;
// RunLogStop always uses the temporary directory.
struct OutputCase {
    const char* name;
    bool bEmptyDirectory;
    bool bSync;
    bool bConsole;
    bool bFile;
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

// Configurations that write nothing at all.
class RunLogSilent : public RunLogApi, public testing::WithParamInterface<OutputCase> {};

TEST_P(RunLogSilent, WritesNothing)
{
    const OutputCase& c = GetParam();
    // Without a directory name even the console stays silent, although it is switched on in those
    // rows.
    const std::string directory = c.bEmptyDirectory ? "" : m_dir.path();
    initlog(directory.c_str(), 10, 1, 10, c.bSync, c.bConsole, c.bFile);
    testing::internal::CaptureStdout();
    writelog(5, "LogTest", "test", 1, "nobody sees this");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Stops the log before the directory is examined.
    stoplog();
    EXPECT_TRUE(fs::is_empty(m_dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, RunLogSilent,
    testing::Values(OutputCase{"EmptyDirectory", true, false, true, true},
                    OutputCase{"EmptyDirectorySync", true, true, true, true},
                    OutputCase{"NoOutputSwitchedOn", false, false, false, false}),
    CaseName());

// Configurations that start no writer thread still stop writing at stoplog.
class RunLogStop : public RunLogApi, public testing::WithParamInterface<OutputCase> {};

TEST_P(RunLogStop, StoplogEndsEveryConfiguration)
{
    const OutputCase& c = GetParam();
    initlog(m_dir.path().c_str(), 10, 1, 10, c.bSync, c.bConsole, c.bFile);
    // None of these configurations has a writer thread, so stoplog must do more than end one for
    // the second line to be suppressed.
    EXPECT_FALSE(runlog.isStarted());
    testing::internal::CaptureStdout();
    writelog(1, "LogTest", "test", 1, "before");
    stoplog();
    writelog(1, "LogTest", "test", 2, "after");
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(withoutTimes(console), c.bConsole ? "[T]:before\n" : "");
    if (c.bFile) {
        EXPECT_EQ(withoutTimes(readFile(live())), "[T]:before\n");
    } else {
        EXPECT_FALSE(fs::exists(live()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, RunLogStop,
    testing::Values(OutputCase{"SyncFile", false, true, false, true},
                    OutputCase{"SyncFileAndConsole", false, true, true, true},
                    OutputCase{"ConsoleOnly", false, false, true, false}),
    CaseName());

// The member pointers let one test body serve several pairs of setter and getter.
struct SettingCase {
    const char* name;
    int (CLog::*set)(int);
    int (CLog::*get)() const;
    int nBefore;  // 0: the engine's default stays in place
    int nValue;
    int nExpected;
};

void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.name; }

class LogSetting : public testing::TestWithParam<SettingCase> {};

TEST_P(LogSetting, KeepsThePreviousValueOutsideItsRange)
{
    const SettingCase& c = GetParam();
    CLog log;
    if (c.nBefore != 0) (log.*c.set)(c.nBefore);
    // The setter returns 0 for rejected values too, so only the getter shows whether the value was
    // taken.
    EXPECT_EQ((log.*c.set)(c.nValue), 0);
    EXPECT_EQ((log.*c.get)(), c.nExpected);
}

// Sizes and file counts accept 1 to 99 and default to 10; the threshold accepts 1 to 4 and
// defaults to 4. Level 5 exists for messages but not as a threshold, so messages of that level
// cannot be filtered out by it.
INSTANTIATE_TEST_SUITE_P(
    Ranges, LogSetting,
    testing::Values(
        SettingCase{"MaxSizeLowest", &CLog::setLogMaxSize, &CLog::getLogMaxSize, 5, 1, 1},
        SettingCase{"MaxSizeHighest", &CLog::setLogMaxSize, &CLog::getLogMaxSize, 5, 99, 99},
        SettingCase{"MaxSizeZero", &CLog::setLogMaxSize, &CLog::getLogMaxSize, 5, 0, 5},
        SettingCase{"MaxSizeHundred", &CLog::setLogMaxSize, &CLog::getLogMaxSize, 5, 100, 5},
        SettingCase{"MaxSizeNegative", &CLog::setLogMaxSize, &CLog::getLogMaxSize, 5, -1, 5},
        SettingCase{"MaxSizeDefault", &CLog::setLogMaxSize, &CLog::getLogMaxSize, 0, 0, 10},
        SettingCase{"LevelLowest", &CLog::setLogLevel, &CLog::getLogLevel, 3, 1, 1},
        SettingCase{"LevelHighest", &CLog::setLogLevel, &CLog::getLogLevel, 3, 4, 4},
        SettingCase{"LevelZero", &CLog::setLogLevel, &CLog::getLogLevel, 3, 0, 3},
        SettingCase{"LevelFive", &CLog::setLogLevel, &CLog::getLogLevel, 3, 5, 3},
        SettingCase{"LevelNegative", &CLog::setLogLevel, &CLog::getLogLevel, 3, -1, 3},
        SettingCase{"LevelDefault", &CLog::setLogLevel, &CLog::getLogLevel, 0, 5, 4},
        SettingCase{"FileCountLowest", &CLog::setLogFileCount, &CLog::getLogFileCount, 5, 1, 1},
        SettingCase{"FileCountHighest", &CLog::setLogFileCount, &CLog::getLogFileCount, 5, 99, 99},
        SettingCase{"FileCountZero", &CLog::setLogFileCount, &CLog::getLogFileCount, 5, 0, 5},
        SettingCase{"FileCountHundred", &CLog::setLogFileCount, &CLog::getLogFileCount, 5, 100, 5},
        SettingCase{"FileCountNegative", &CLog::setLogFileCount, &CLog::getLogFileCount, 5, -1, 5},
        SettingCase{"FileCountDefault", &CLog::setLogFileCount, &CLog::getLogFileCount, 0, 0, 10}),
    CaseName());

TEST(LogLevels, NamesOfTheTableAndEmptyOutsideIt)
{
    CLog log;
    // The names are padded to six characters so that they have equal width.
    EXPECT_EQ(log.levelName(1), "DEBUG ");
    EXPECT_EQ(log.levelName(2), "INFO  ");
    EXPECT_EQ(log.levelName(3), "WARN  ");
    EXPECT_EQ(log.levelName(4), "ERROR ");
    EXPECT_EQ(log.levelName(5), "CRITIC");
    // 4294967295 is what -1 becomes as a 32-bit unsigned level; it too must give an empty name and
    // not read outside the table.
    for (unsigned level : {0u, 6u, 7u, 4294967295u}) EXPECT_EQ(log.levelName(level), "");
}

TEST(LogTime, TextIsNeverCut)
{
    const std::time_t when = 1709647629;  // early March 2024 in every time zone
    std::string format;
    std::string years;
    // Repeating the year 300 times asks for 1200 characters, so a short fixed buffer would not do.
    for (int i = 0; i < 300; ++i) {
        format += "%Y";
        years += "2024";
    }
    EXPECT_EQ(CLog::formatLocalTime(format.c_str(), when), years);
    EXPECT_EQ(CLog::formatLocalTime("%Y-%m-%d %X", when).size(), 19u);
}

struct RotationCase {
    const char* name;
    int nMaxSizeMiB;            // 0 keeps the default of 10
    std::uintmax_t nOverLimit;  // size after the first line, less the limit
};

void PrintTo(const RotationCase& c, std::ostream* out) { *out << c.name; }

// The live file is prefilled so that a first line "x" leaves it nOverLimit bytes past the limit;
// a second line "y" then shows where the first one went.
class LogRotation : public testing::TestWithParam<std::tuple<RotationCase, bool>> {};

TEST_P(LogRotation, RotatesAfterTheLineThatPassesTheLimit)
{
    const RotationCase& c = std::get<0>(GetParam());
    const bool bSync = std::get<1>(GetParam());
    // Mirrors the setting: 0 is out of range and leaves the default of 10 MiB.
    const std::uintmax_t nLimit = (c.nMaxSizeMiB == 0 ? 10 : c.nMaxSizeMiB) * kMiB;
    // The size of a line with a one-character message: 23 + 1 = 24 bytes.
    const std::uintmax_t nFirst = kLineOverhead + 1;
    CTempDir dir;
    const std::string live = dir.path("runlog.txt");
    writeFile(live, "");
    // Sets the size without writing the bytes. For 1 MiB and one byte over, the file starts at
    // 1048576 + 1 - 24 = 1048553 bytes, and the first line takes it to 1048577.
    fs::resize_file(live, nLimit + c.nOverLimit - nFirst);

    CLog log;
    configure(log, dir.path(), c.nMaxSizeMiB, 10, bSync);
    logText(log, "x");
    logText(log, "y");

    // Reaching the limit exactly is not enough. In that case "x" stays in the live file at 1048576
    // bytes, and "y" takes it to 1048600 and triggers the rotation.
    const bool bRotatedByFirst = c.nOverLimit > 0;
    const std::intmax_t nRotated =
        static_cast<std::intmax_t>(nLimit + c.nOverLimit + (bRotatedByFirst ? 0 : nFirst));
    // Rotation follows the write and does not open a new live file. If "y" caused it, no
    // runlog.txt exists afterwards, which sizeOf reports as -1.
    EXPECT_TRUE(eventually([&] {
        const auto rotated = rotatedIn(dir.path());
        return rotated.size() == 1 && sizeOf(dir.path(rotated[0])) == nRotated
               && sizeOf(live) == (bRotatedByFirst ? static_cast<std::intmax_t>(nFirst) : -1);
    })) << "rotated files: " << rotatedIn(dir.path()).size() << ", live file: " << sizeOf(live);
    if (bRotatedByFirst) {
        EXPECT_EQ(withoutTimes(readFile(live)), "[T]:y\n");
    }
}

// Every limit case runs both with the writer thread and in synchronous mode. In the last case the
// file is far over the limit from the start, yet "x" is still appended before it is rotated.
INSTANTIATE_TEST_SUITE_P(
    Limits, LogRotation,
    testing::Combine(testing::Values(RotationCase{"ExactlyAtOneMiB", 1, 0},
                                     RotationCase{"OneByteOverOneMiB", 1, 1},
                                     RotationCase{"ExactlyAtDefault", 0, 0},
                                     RotationCase{"OneByteOverDefault", 0, 1},
                                     RotationCase{"EarlierRunFarPastTheLimit", 1, 3 * kMiB}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<RotationCase, bool>>& caseInfo) {
        return std::string(std::get<0>(caseInfo.param).name)
               + (std::get<1>(caseInfo.param) ? "Sync" : "Writer");
    });

// Listed from oldest to newest. The plain name precedes its numbered ones because a dot sorts
// before an underscore.
const std::vector<std::string> kOldRotated = {
    "runlog_20000101000000.txt", "runlog_20000101000000_01.txt", "runlog_20000101000000_02.txt",
    "runlog_20000101000001.txt"};
// Near misses of the rotated name, differing in prefix, separator or extension; cleaning up must
// leave them alone.
const std::vector<std::string> kForeign = {
    "runlog.log",   "runlog-20000101000000.txt", "runlogx_20000101000000.txt",
    "notes.txt",    "other_20000101000000.txt",  "runlog_20000101000002.log"};

// The expected outcome for one file count. keptOld names the survivors of kOldRotated, and
// bKeepsNew tells whether the file rotated during the test survives as well.
struct FileCountCase {
    const char* name;
    int nFileCount;
    std::vector<std::string> keptOld;
    bool bKeepsNew;
};

void PrintTo(const FileCountCase& c, std::ostream* out) { *out << c.name; }

class LogFileCount : public testing::TestWithParam<FileCountCase> {};

TEST_P(LogFileCount, KeepsTheNewestRotatedFilesAndNoForeignOneIsTouched)
{
    const FileCountCase& c = GetParam();
    CTempDir dir;
    for (const auto* names : {&kOldRotated, &kForeign})
        for (const std::string& name : *names) writeFile(dir.path(name), "earlier\n");
    const std::string live = dir.path("runlog.txt");
    writeFile(live, "");
    // One 24-byte line on top of this gives kMiB + 1 bytes, which is just enough to rotate.
    fs::resize_file(live, kMiB - kLineOverhead);

    CLog log;
    configure(log, dir.path(), 1, c.nFileCount, true);
    logText(log, "x");

    // Nothing is written after the rotation, so there is no live file. Once the foreign and the
    // kept names are taken out, at most the newly rotated file may remain.
    std::set<std::string> left = namesIn(dir.path());
    for (const auto* names : {&kForeign, &c.keptOld}) {
        // erase returns 1 only if the name was present, so this checks for the file and removes it
        // from the set in one step.
        for (const std::string& name : *names) EXPECT_EQ(left.erase(name), 1u) << name;
    }
    // Has to be an assertion that stops the test, because the code below reads the first element.
    ASSERT_EQ(left.size(), c.bKeepsNew ? 1u : 0u);
    if (c.bKeepsNew) {
        EXPECT_TRUE(std::regex_match(*left.begin(), std::regex(R"(runlog_\d{14}\.txt)")));
        EXPECT_EQ(sizeOf(dir.path(*left.begin())), static_cast<std::intmax_t>(kMiB + 1));
    }
}

// The count includes the live file, so n leaves n - 1 rotated ones: 3 keeps the new file and the
// newest old one, 6 keeps the new one and all four old ones, and 1 keeps none.
INSTANTIATE_TEST_SUITE_P(
    Counts, LogFileCount,
    testing::Values(
        FileCountCase{"OneKeepsOnlyTheLiveFile", 1, {}, false},
        FileCountCase{"Three", 3, {"runlog_20000101000001.txt"}, true},
        FileCountCase{"FourKeepsTheLatestSameSecondFile", 4,
                      {"runlog_20000101000000_02.txt", "runlog_20000101000001.txt"}, true},
        FileCountCase{"Five", 5,
                      {"runlog_20000101000000_01.txt", "runlog_20000101000000_02.txt",
                       "runlog_20000101000001.txt"},
                      true},
        FileCountCase{"SixRemovesNothing", 6, kOldRotated, true}),
    CaseName());

TEST(LogRotationNames, RotationsWithinOneSecondKeepEveryFileInOrder)
{
    CTempDir dir;
    CLog log;
    configure(log, dir.path(), 1, 10, true);
    // A message of a full MiB passes the limit by itself, so each of the three lines causes a
    // rotation.
    const std::string big(kMiB, 'x');
    // Starting on a fresh second makes the three rotations share their time stamp.
    const std::time_t previous = std::time(nullptr);
    ASSERT_TRUE(eventually([&] { return std::time(nullptr) != previous; }, 3s));
    const std::time_t start = std::time(nullptr);
    const std::vector<std::string> tags = {"first", "second", "third"};
    for (const std::string& tag : tags) logText(log, tag + big);
    // Slow writes may run into the next second. The suffix checks are then skipped, but order and
    // content are still verified.
    const bool bSameSecond = std::time(nullptr) == start;

    const auto rotated = rotatedIn(dir.path());
    ASSERT_EQ(rotated.size(), tags.size());
    // The message starts at offset 22, after the bracket, the 19 characters of the time and the
    // closing "]:".
    for (std::size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(readFile(dir.path(rotated[i])).substr(22, tags[i].size()), tags[i]) << rotated[i];
    if (bSameSecond) {
        // Cuts off the four characters of ".txt" to get the name that the numbered files extend.
        const std::string base = rotated[0].substr(0, rotated[0].size() - 4);
        EXPECT_EQ(rotated[1], base + "_01.txt");
        EXPECT_EQ(rotated[2], base + "_02.txt");
    }
}

TEST(LogQueue, ProducerWaitsAtMoreThan100QueuedUntilTheWriterDrains)
{
    CTempDir dir;
    const std::string held = dir.path("held");
    holdDirectory(held);
    CLog log(std::chrono::minutes(1));
    configure(log, held, 10, 10, false);
    // A record is accepted while no more than 100 are queued, so the 101st still fits and the
    // 102nd has to wait.
    for (int i = 1; i <= 101; ++i) logText(log, "r" + std::to_string(i));

    std::promise<void> done;
    auto written = done.get_future();
    // The promise is fulfilled only after the call returns, so the future shows whether the
    // producer is still waiting.
    std::thread producer([&] {
        logText(log, "r102");
        done.set_value();
    });
    // A timeout is the expected result: the producer is held while the writer cannot open its
    // file.
    EXPECT_EQ(written.wait_for(200ms), std::future_status::timeout);
    releaseDirectory(held);
    EXPECT_EQ(written.wait_for(30s), std::future_status::ready);
    producer.join();

    const std::string file = held + "/runlog.txt";
    EXPECT_TRUE(eventually([&] { return readFile(file).find("]:r102\n") != std::string::npos; }));
    // Nothing was lost or reordered, including the record that had to wait.
    EXPECT_EQ(withoutTimes(readFile(file)), numberedLines("r", 1, 102));
}

TEST(LogWriter, ReopensTheFileAfterAFailedWrite)
{
    // The live file is a pipe whose reader goes away: the writer's stream fails on the next line.
    signal(SIGPIPE, SIG_IGN);
    CTempDir dir;
    const std::string live = dir.path("runlog.txt");
    // A named pipe at the log's path lets the test break the writer's open stream from outside.
    ASSERT_EQ(mkfifo(live.c_str(), 0600), 0);
    CLog log;
    configure(log, dir.path(), 10, 10, false);
    logText(log, "through the pipe");
    {
        // Opening a pipe for reading waits until the writer has opened its end. The reader closes
        // at the end of this block, leaving the writer with a stream that fails on the next line.
        std::ifstream reader(live);
        std::string line;
        std::getline(reader, line);
        EXPECT_EQ(withoutTimes(line), "[T]:through the pipe");
    }
    // Removes the pipe's name so that reopening the path creates a regular file. The failed line
    // may be lost, but a later one has to arrive there.
    fs::remove(live);
    logText(log, "lost");
    logText(log, "after");
    EXPECT_TRUE(eventually([&] { return readFile(live).find("]:after\n") != std::string::npos; }));
}

class LogLifetime : public testing::TestWithParam<bool> {};

// Checks the destructor with a writer that can write and with one that cannot open its file and
// still has records queued.
TEST_P(LogLifetime, DestructionEndsTheWriterThread)
{
    const bool bHeld = GetParam();
    CTempDir dir;
    const std::string directory = dir.path("log");
    if (bHeld) holdDirectory(directory);
    const int base = writerThreads();
    {
        CLog log;
        configure(log, directory, 10, 10, false);
        for (int i = 0; i < 5; ++i) logText(log, "queued");
        // Makes sure the writer is running before the scope ends; otherwise its absence afterwards
        // would prove nothing.
        ASSERT_TRUE(eventually([&] { return writerThreads() == base + 1; }));
    }
    EXPECT_TRUE(eventually([&] { return writerThreads() == base; }));
}

INSTANTIATE_TEST_SUITE_P(Writers, LogLifetime, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& caseInfo) {
                             return std::string(caseInfo.param ? "UnableToOpen" : "Writing");
                         });

}  // namespace
