// The run log's throughput: writelog lines per second into the asynchronous file log, beside a
// plain loop that formats the same line and writes it with fwrite and fflush, into the same
// directory in the same run. A record the log drops counts against it: every line is looked for.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "BenchOptions.h"
#include "ResultTable.h"
#include "pdulink.h"

namespace {
using Clock = std::chrono::steady_clock;
const char* const sFormat = "bench line %08ld of the run log, as long as a library message";

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The line the log writes: "[" local time "]:" message and a line feed.
std::size_t formatLine(char* line, std::size_t size, long n)
{
    char time[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(time, sizeof time, "%Y-%m-%d %X", &local);
    char message[128];
    std::snprintf(message, sizeof message, sFormat, n);
    return static_cast<std::size_t>(std::snprintf(line, size, "[%s]:%s\n", time, message));
}

double plainLoop(const std::string& path, long nLines)
{
    FILE* file = std::fopen(path.c_str(), "a");
    if (!file) throw std::runtime_error("cannot open " + path);
    auto start = Clock::now();
    char line[256];
    for (long i = 0; i < nLines; ++i) {
        std::size_t n = formatLine(line, sizeof line, i);
        std::fwrite(line, 1, n, file);
        std::fflush(file);
    }
    double elapsed = seconds(start);
    std::fclose(file);
    return elapsed;
}

// Lines in every runlog file of the directory (the live one and any rotated ones).
long loggedLines(const std::string& directory)
{
    long n = 0;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind("runlog", 0) != 0) continue;
        std::ifstream in(directory + "/" + name);
        for (std::string line; std::getline(in, line);) ++n;
    }
    ::closedir(dir);
    return n;
}

// From the first writelog until the writer thread has written the last line. Every line has the
// same length, so the live file's size tells when; a log that drops lines stops short of it,
// and the wait then ends once the file has not grown for half a second.
double asyncLog(const std::string& directory, long nLines, long& nWritten)
{
    char line[256];
    const auto nExpected = static_cast<off_t>(formatLine(line, sizeof line, 0)) * nLines;
    const std::string live = directory + "/runlog.txt";
    initlog(directory.c_str(), 99, 1, 99, false, false, true);
    auto start = Clock::now();
    for (long i = 0; i < nLines; ++i) writelog(1, "BenchLog", "asyncLog", __LINE__, sFormat, i);
    off_t nLast = -1;
    auto grew = Clock::now();
    for (;;) {
        struct stat st{};
        ::stat(live.c_str(), &st);
        if (st.st_size >= nExpected) break;
        if (st.st_size != nLast) {
            nLast = st.st_size;
            grew = Clock::now();
        } else if (Clock::now() - grew > std::chrono::milliseconds(500)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    double elapsed = seconds(start);
    stoplog();
    nWritten = loggedLines(directory);
    return elapsed;
}
}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions options(argc, argv, {{"lines", "lines written each way (default 200000; "
                                                 "at most 99999999)"}});
    const long nLines = options.number("lines", 200000);
    char directory[] = "bench-log-XXXXXX";
    if (!::mkdtemp(directory)) throw std::runtime_error("mkdtemp failed");

    double plain = plainLoop(std::string(directory) + "/plain.txt", nLines);
    long nWritten = 0;
    double async = asyncLog(directory, nLines, nWritten);
    std::system((std::string("rm -rf ") + directory).c_str());

    double plainRate = static_cast<double>(nLines) / plain;
    double asyncRate = static_cast<double>(nWritten) / async;
    CResultTable table("Run log, " + std::to_string(nLines) + " lines each",
                       {"writer", "lines/s", "seconds", "lines written", "ratio"});
    table.addRow({"fwrite + fflush per line", CResultTable::number(plainRate, 0),
                  CResultTable::number(plain, 2), std::to_string(nLines), ""});
    table.addRow({"writelog, asynchronous file log", CResultTable::number(asyncRate, 0),
                  CResultTable::number(async, 2), std::to_string(nWritten),
                  CResultTable::ratio(asyncRate / plainRate, 0.5, false)});
    table.addNote("writelog: from the first call until the writer thread wrote the last line; "
                  "dropped records: " + std::to_string(nLines - nWritten));
    table.addNote("both write the same lines into the same directory; the plain loop formats "
                  "the time and the message for every line as the log does");
    table.print();
    return 0;
}
