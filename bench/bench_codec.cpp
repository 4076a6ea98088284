// The codec and the JSON writer in one process, each beside a baseline over the same bytes: the
// parser beside a memchr walk from blank to blank (the least any parser of these frames must
// do to find its items), the writer beside jsoncpp's own FastWriter on the same document.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/value.h>
#include <json/writer.h>

#include "BenchDevice.h"
#include "JsonWriter.h"
#include "PubFun.h"
#include "RatioReporter.h"
#include "ResultTable.h"

namespace {
// The parsing benchmark, the blank scan and the container fill all start from this one line, which
// is what makes their times comparable.
const std::string sTelemetryFrame = [] {
    std::string frame = CBenchDevice::TelemetryReport();
    frame.pop_back();  // a line as the connection hands it to the parser, without its "\n"
    return frame;
}();

// A warning as devices send it: the type text and a few items.
const std::string sWarningFrame = CBenchDevice::Frame(
    "warnning A outlet='3' current='12.50' limit='10.00' level='2' time='1735000000'");

// Fixed values, so every run writes the same text: a mix of whole numbers, fractions and zeros,
// with two nested objects of eight members each.
Json::Value telemetryDocument()
{
    const double current[8] = {0.52, 0, 0.35, 0, 0, 0, 0.36, 0};
    const double energy[8] = {300.25, 0, 210, 0, 0, 0, 1010.25, 0};
    Json::Value doc(Json::objectValue);
    doc["power"] = 270.0;
    doc["voltage"] = 220.5;
    doc["current"] = 1.23;
    doc["energy"] = 1520.5;
    for (int i = 0; i < 8; ++i) {
        // Indexing a missing member creates it, so the first pass makes the nested objects and the
        // later ones add to them: c0 to c7 and e0 to e7.
        doc["branch_current"]["c" + std::to_string(i)] = current[i];
        doc["branch_energy"]["e" + std::to_string(i)] = energy[i];
    }
    doc["tflag"] = 1;
    doc["degree_c"] = 25.3;
    doc["degree_h"] = 77.5;
    doc["humidity"] = 45.0;
    return doc;
}

// Builds a list of n similar entries whose identifiers all differ while the rack names repeat.
// Entry 85 gets rack-5 and dev-100085.
Json::Value deviceList(int n)
{
    // Starts as a JSON null and becomes an array with the first append, so n = 0 would return null
    // and not an empty array.
    Json::Value list;
    for (int i = 0; i < n; ++i) {
        Json::Value entry(Json::objectValue);
        entry["device"] = "rack-" + std::to_string(i % 40);
        entry["id"] = "dev-" + std::to_string(100000 + i);
        // The remainder plus one keeps the last part between 1 and 250.
        entry["ip"] = "192.0.2." + std::to_string(i % 250 + 1);
        entry["type"] = "1";
        entry["user"] = "ops";
        list.append(std::move(entry));
    }
    return list;
}

// jsoncpp marks FastWriter deprecated; it is the baseline here, and only here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string fastWrite(const Json::Value& value)
{
    // Made anew for each call, so its construction is part of the baseline's time.
    Json::FastWriter writer;
    return writer.write(value);
}
#pragma GCC diagnostic pop

void MakePackage(benchmark::State& state)
{
    std::string body = "open io='255'";
    for (auto _ : state) {
        // A new string each time, so the frame's memory is allocated within the measured time and
        // not reused from the previous pass.
        std::string frame;
        // DoNotOptimize makes the compiler treat the value as used; without it, work whose result
        // nobody reads could be removed.
        benchmark::DoNotOptimize(CPubFun::MakePackage(body, frame));
        benchmark::DoNotOptimize(frame.data());
    }
}

// The parser consumes its text (callers pass a copy): the copy is part of each parse.
void ParsePackage(benchmark::State& state)
{
    for (auto _ : state) {
        std::string text = sTelemetryFrame;
        // The map and the command start empty in each pass; keys left from the previous one would
        // spare the parser its insertions.
        FieldMap fields;
        std::string command;
        benchmark::DoNotOptimize(CPubFun::ParsePackage(text, fields, command));
        benchmark::DoNotOptimize(fields.size());
    }
}

// The container alone: the report's 24 items put into a fresh FieldMap from text already cut
// apart, which is the floor under any parse that returns them in that container.
void FillFieldMap(benchmark::State& state)
{
    // Parsed once outside the loop, so only the insertions are timed.
    FieldMap reference;
    std::string text = sTelemetryFrame;
    std::string command;
    CPubFun::ParsePackage(text, reference, command);
    std::vector<std::pair<std::string, std::string>> items(reference.begin(), reference.end());
    // Items copied out of the map come in its own order, which could make insertion unusually
    // cheap. The rotation puts item 7 first: 7 to 23, then 0 to 6. It needs at least seven items,
    // and the report has 24.
    std::rotate(items.begin(), items.begin() + 7, items.end());  // not in key order, as sent
    for (auto _ : state) {
        FieldMap fields;
        // Copies key and value into the map, as items is used again in the next pass.
        for (const auto& [key, value] : items) fields.try_emplace(key, value);
        benchmark::DoNotOptimize(fields.size());
    }
}

void ParseWarnning(benchmark::State& state)
{
    for (auto _ : state) {
        // Copied in each pass as in ParsePackage, so this ratio also includes the cost of the
        // copy.
        std::string line = sWarningFrame;
        FieldMap fields;
        std::string type;
        benchmark::DoNotOptimize(CPubFun::ParseWarnning(line, fields, type));
        benchmark::DoNotOptimize(fields.size());
    }
}

// The line is a template argument, so each instance is a plain function of the benchmark state,
// which is the type that registerAll's add takes.
template <const std::string& sLine>
void ScanBlanks(benchmark::State& state)
{
    for (auto _ : state) {
        const char* p = sLine.data();
        const char* end = p + sLine.size();
        int blanks = 0;
        // Each search starts one past the last blank and ends when memchr finds none. The text "a
        // b c" takes three searches and counts 2. After a blank in the last position the remaining
        // length is 0, which also gives null.
        while ((p = static_cast<const char*>(std::memchr(p, ' ', static_cast<std::size_t>(end - p))))) {
            ++blanks;
            ++p;
        }
        benchmark::DoNotOptimize(blanks);
    }
}

// The writer is a template argument, so both writers are timed by the same loop over the same
// document and differ in nothing else.
template <std::string (*Write)(const Json::Value&)>
void WriteDocument(benchmark::State& state, const Json::Value& doc)
{
    for (auto _ : state) {
        std::string text = Write(doc);
        benchmark::DoNotOptimize(text.data());
    }
}

// Built on first use and then kept. The wrappers below evaluate it as an argument, before the
// timed loop begins, so building it is never measured.
const Json::Value& telemetry()
{
    static const Json::Value doc = telemetryDocument();
    return doc;
}

const Json::Value& list1000()
{
    static const Json::Value doc = deviceList(1000);
    return doc;
}

void TelemetryWriter(benchmark::State& s) { WriteDocument<CJsonWriter::write>(s, telemetry()); }
void TelemetryFastWriter(benchmark::State& s) { WriteDocument<fastWrite>(s, telemetry()); }
void ListWriter(benchmark::State& s) { WriteDocument<CJsonWriter::write>(s, list1000()); }
void ListFastWriter(benchmark::State& s) { WriteDocument<fastWrite>(s, list1000()); }

void registerAll()
{
    // Each benchmark runs five times for at least 0.2 s, and only the aggregates over the five are
    // reported; the table shows their median.
    auto add = [](const char* name, void (*fn)(benchmark::State&)) {
        benchmark::RegisterBenchmark(name, fn)
            ->MinTime(0.2)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    };
    // The names are the keys by which printTable looks up the times, so a name changed here has to
    // change there too.
    add("MakePackage", MakePackage);
    add("ParsePackage/telemetry", ParsePackage);
    add("memchr scan/telemetry", ScanBlanks<sTelemetryFrame>);
    add("ParseWarnning/warning", ParseWarnning);
    add("memchr scan/warning", ScanBlanks<sWarningFrame>);
    add("FieldMap fill/telemetry", FillFieldMap);
    add("CJsonWriter/telemetry", TelemetryWriter);
    add("FastWriter/telemetry", TelemetryFastWriter);
    add("CJsonWriter/list1000", ListWriter);
    add("FastWriter/list1000", ListFastWriter);
}

void printTable(const CRatioReporter& reporter)
{
    CResultTable table("Codec and JSON writer (median of 5 runs)",
                       {"operation", "ns per call", "baseline", "baseline ns", "ratio"});
    // An empty baseline leaves the last three columns blank and ignores the target, which is why
    // MakePackage passes 0.
    auto row = [&](const std::string& name, const std::string& baseline, double target) {
        double ns = reporter.nanoseconds(name);
        if (baseline.empty()) {
            table.addRow({name, CResultTable::number(ns), "", "", ""});
            return;
        }
        double base = reporter.nanoseconds(baseline);
        // A baseline time of zero or less gives "n/a" instead of a division. For example 1600 ns
        // over 200 ns is 8, just the parser's target.
        table.addRow({name, CResultTable::number(ns), baseline, CResultTable::number(base),
                      base > 0 ? CResultTable::ratio(ns / base, target) : "n/a"});
    };
    row("MakePackage", "", 0);
    row("ParsePackage/telemetry", "memchr scan/telemetry", 8.0);
    row("FieldMap fill/telemetry", "memchr scan/telemetry", 10.0);
    row("ParseWarnning/warning", "memchr scan/warning", 8.0);
    // A target of 1 means no slower than FastWriter on the same document, while the parsers above
    // are allowed a multiple of a bare scan.
    row("CJsonWriter/telemetry", "FastWriter/telemetry", 1.0);
    row("CJsonWriter/list1000", "FastWriter/list1000", 1.0);
    table.addNote("telemetry: the " + std::to_string(sTelemetryFrame.size()) +
                  "-byte report of every key; the parse includes the copy of the line it "
                  "consumes");
    table.addNote("warning: the " + std::to_string(sWarningFrame.size()) +
                  "-byte frame of a warning with five items");
    table.addNote("memchr scan: memchr from blank to blank over the same line");
    table.addNote("FieldMap fill: only the 24 items of the report put into the FieldMap that "
                  "ParsePackage returns, from text already cut apart: the floor of any parse "
                  "into that map");
    table.addNote("writers: the same Json::Value; FastWriter's text differs in its numbers");
    table.print();
}
}  // namespace

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv, so whatever remains is unknown and ends the
    // program with 1 before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    CRatioReporter reporter;
    // The reporter collects the times while the benchmarks run, so the table can only be printed
    // after this call.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter);
    benchmark::Shutdown();
    return 0;
}
