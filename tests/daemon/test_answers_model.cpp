// What the daemon's answers say, below HTTP: numbers as read, warnings in the API's words, the
// job list's pages, identifiers by the library's rule and the connection limit.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "CompactJson.h"
#include "ConnectionLimit.h"
#include "DeviceId.h"
#include "JobQuery.h"
#include "MemoryJobStore.h"
#include "Telemetry.h"
#include "Warning.h"
#include "pdulink.h"

using namespace pdulinkd;

namespace {

// Checks the pieces the daemon builds its answers from, in process and without a server. Numbers,
// warnings, job pages and connection limits are tables of rows, each fed to one parameterized
// test; single cases are plain tests. Every paging row fills a store of its own, so rows do not
// affect each other. The connection limit test changes the open-file limit of the whole process
// and has to put it back.
struct SNumberCase {
    const char* name;
    Json::Value value;
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const SNumberCase& c) { return out << c.name; }

class Numbers : public testing::TestWithParam<SNumberCase> {};

TEST_P(Numbers, AreWrittenInTheirShortestForm)
{
    EXPECT_EQ(CCompactJson::write(GetParam().value), GetParam().text);
}

// A double gets the fewest digits that read back as the same value: 0.1 + 0.2 needs 17 of them,
// 1.1 only two. A float simply widened to double would show its error, 220.19f as
// 220.19000244140625, so decimal() has to give the double nearest the float's own short form. NaN
// has no JSON number and becomes null; infinity becomes 1e+9999, which is beyond a double's range.
INSTANTIATE_TEST_SUITE_P(
    Readings, Numbers,
    testing::Values(
        SNumberCase{"OnePointOne", 1.1, "1.1"},
        SNumberCase{"HundredthsOfAVolt", 22019 / 100.0, "220.19"},
        SNumberCase{"Current", 6.06, "6.06"},
        SNumberCase{"ASumThatIsNotTheDecimal", 0.1 + 0.2, "0.30000000000000004"},
        SNumberCase{"WholeRealKeepsItsPoint", 220.0, "220.0"},
        SNumberCase{"Zero", 0.0, "0.0"},
        SNumberCase{"Negative", -0.5, "-0.5"},
        SNumberCase{"UnixTime", 1767000000.123456, "1767000000.123456"},
        SNumberCase{"Large", 1e20, "1e+20"},
        SNumberCase{"Small", 1e-7, "1e-07"},
        SNumberCase{"Integer", 7, "7"},
        SNumberCase{"NotANumber", std::nan(""), "null"},
        SNumberCase{"Infinity", std::numeric_limits<double>::infinity(), "1e+9999"},
        SNumberCase{"FloatVoltage", CCompactJson::decimal(220.19f), "220.19"},
        SNumberCase{"FloatCurrent", CCompactJson::decimal(6.06f), "6.06"},
        SNumberCase{"FloatTenth", CCompactJson::decimal(0.1f), "0.1"},
        SNumberCase{"FloatWhole", CCompactJson::decimal(5.0f), "5.0"},
        SNumberCase{"FloatLargest", CCompactJson::decimal(3.4028235e38f), "3.4028235e+38"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Numbers, ALibraryReportReadsAsTheDeviceSentIt)
{
    // The library writes 16 significant digits; the API gives the reading back.
    const std::string library =
        "{\"current\":1.100000000000000,\"energy\":123.4500000000000,\"power\":242.2090000000000,"
        "\"voltage\":220.1900000000000}\n";
    STelemetry report;
    ASSERT_TRUE(STelemetry::parse(library, 1767000000.5, report));
    Json::Value v = report.toJson();
    // Only the readings and the time are compared here, so the outlets and the raw report are
    // taken out before the text is matched whole.
    v.removeMember("outlets");
    v.removeMember("raw");
    EXPECT_EQ(CCompactJson::write(v),
              "{\"current_a\":1.1,\"energy_kwh\":123.45,\"power_w\":242.209,"
              "\"time\":1767000000.5,\"voltage_v\":220.19}");
}

TEST(Numbers, StringsKeepTheirBytesButForTheEscapes)
{
    EXPECT_EQ(CCompactJson::write(Json::Value("a\"b\\c\n\x01\xc3\xa9")),
              "\"a\\\"b\\\\c\\n\\u0001\xc3\xa9\"");
}

struct SWarningCase {
    const char* name;
    const char* library;
    const char* kind;
    const char* code;
    const char* items;
};

std::ostream& operator<<(std::ostream& out, const SWarningCase& c) { return out << c.name; }

class Warnings : public testing::TestWithParam<SWarningCase> {};

TEST_P(Warnings, AreNamedInTheApisWords)
{
    const SWarningCase& c = GetParam();
    // The 5 is the warning's time and comes back in the JSON as the real 5.0.
    SWarning w = SWarning::fromLibrary(c.library, 5);
    EXPECT_EQ(w.kind, c.kind);
    EXPECT_EQ(w.code, c.code);
    EXPECT_EQ(CCompactJson::write(w.items), c.items);
    EXPECT_EQ(CCompactJson::write(w.toJson()),
              std::string("{\"code\":\"") + c.code + "\",\"items\":" + c.items + ",\"kind\":\"" +
                  c.kind + "\",\"time\":5.0}");
}

// The prefix "warnning " is cut from the type, so "warnning F1" gives code F1, while a type
// without it, such as "fire", is the code as a whole. The type key itself does not stay among the
// items. An empty type or a text that is no object gives kind "unreadable" with an empty code and
// no items.
INSTANTIATE_TEST_SUITE_P(
    LibraryTexts, Warnings,
    testing::Values(
        SWarningCase{"Coded", "{\"a\":\"1\",\"warnning_type\":\"warnning X\"}\n", "alarm", "X",
                     "{\"a\":\"1\"}"},
        SWarningCase{"WideCode", "{\"warnning_type\":\"warnning F1\"}\n", "alarm", "F1", "{}"},
        SWarningCase{"TypeNamedByAnItem", "{\"warnning_type\":\"fire\"}\n", "alarm", "fire", "{}"},
        SWarningCase{"FailedCheck", "{\"warnning_type\":\"\"}\n", "unreadable", "", "{}"},
        SWarningCase{"NotAnObject", "[1]\n", "unreadable", "", "{}"}),
    [](const auto& p) { return std::string(p.param.name); });

// Sets what the queries filter and sort by; the kind and the single default step are the same for
// every job.
SJob job(const char* id, const char* device, const char* state, double created)
{
    SJob j;
    j.id = id;
    j.device = device;
    j.state = state;
    j.created = created;
    j.kind = "switch";
    j.steps = {SJobStep{}};
    return j;
}

std::vector<std::string> ids(const SJobPage& page)
{
    std::vector<std::string> out;
    for (const SJob& j : page.jobs) out.push_back(j.id);
    return out;
}

// In the rows a query reads as state, device, page size and cursor; an empty state or device
// matches all, and an empty cursor starts at the newest job.
struct SPageCase {
    const char* name;
    SJobQuery query;
    std::vector<std::string> pages;  // ids of each page, "," between them
};

std::ostream& operator<<(std::ostream& out, const SPageCase& c) { return out << c.name; }

class JobPages : public testing::TestWithParam<SPageCase> {};

// Jobs a to e; c and d were created in the same second and are told apart by their ids.
TEST_P(JobPages, GoNewestFirstAndMeetWithoutGapOrRepeat)
{
    CMemoryJobStore store;
    store.put(job("job-a", "dev-1", "done", 100));
    store.put(job("job-b", "dev-2", "pending", 101));
    store.put(job("job-c", "dev-1", "cancelled", 102));
    store.put(job("job-d", "dev-1", "pending", 102));
    store.put(job("job-e", "dev-1", "pending", 103));
    SJobQuery query = GetParam().query;
    std::vector<std::string> pages;
    // The longest row takes four pages; the bound of ten turns a cursor that never runs out into a
    // failed comparison, not an endless loop.
    for (int n = 0; n < 10; ++n) {
        SJobPage page = store.list(query);
        std::string text;
        for (const std::string& id : ids(page)) text += (text.empty() ? "" : ",") + id;
        pages.push_back(text);
        // An empty cursor marks the last page. The text is stored before this check, so a query
        // that matches nothing still yields one page, the empty text.
        if (page.next.empty()) break;
        query.after = page.next;
        ASSERT_TRUE(query.validCursor()) << page.next;
        // A job created after the first page neither shows on a later one nor moves it.
        store.put(job("job-z", "dev-1", "pending", 200));
    }
    EXPECT_EQ(pages, GetParam().pages);
}

// In pages of two, the first ends with job-d and the second starts with job-c, both created at
// 102: a cursor of time alone would skip or repeat one. Three pending jobs with a page size of 3
// must give one page, with no empty page after it.
INSTANTIATE_TEST_SUITE_P(
    Queries, JobPages,
    testing::Values(SPageCase{"All", {"", "", 100, ""}, {"job-e,job-d,job-c,job-b,job-a"}},
                    SPageCase{"ByDevice", {"", "dev-1", 100, ""}, {"job-e,job-d,job-c,job-a"}},
                    SPageCase{"ByState", {"pending", "", 100, ""}, {"job-e,job-d,job-b"}},
                    SPageCase{"ByBoth", {"pending", "dev-1", 100, ""}, {"job-e,job-d"}},
                    SPageCase{"InPagesOfTwo", {"", "", 2, ""},
                              {"job-e,job-d", "job-c,job-b", "job-a"}},
                    SPageCase{"FilteredInPagesOfOne", {"", "dev-1", 1, ""},
                              {"job-e", "job-d", "job-c", "job-a"}},
                    SPageCase{"ExactlyOnePageFull", {"pending", "", 3, ""}, {"job-e,job-d,job-b"}},
                    SPageCase{"NoneMatch", {"failed", "", 100, ""}, {""}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(JobPages, ACursorIsOnlyWhatAPageGave)
{
    // Each text breaks the form number, comma, id in one way: no comma, no number, a word for the
    // number, no id, and a letter trailing the number.
    for (const char* bad : {"job-a", ",job-a", "x,job-a", "1.5,", "1.5x,job-a"}) {
        SJobQuery q;
        q.after = bad;
        EXPECT_FALSE(q.validCursor()) << bad;
    }
}

// The e2e table (test_answers.py) drives the library's login and the daemon's paths with the
// same identifiers; these are the ones no URL or login frame can carry.
TEST(DeviceIds, TextsNoUrlCanCarryAreJudgedAsTheLibraryWould)
{
    EXPECT_EQ(checkDeviceId(""), PDU_E_ID_LENGTH);
    // The explicit length keeps the zero byte inside the string; built from the literal alone it
    // would end after "a".
    EXPECT_EQ(checkDeviceId(std::string("a\0b", 3)), PDU_E_ID_CONTROL);
    // These 300 zero bytes are both too long and control characters; the length is judged first.
    // At 256 bytes an id still passes.
    EXPECT_EQ(checkDeviceId(std::string(300, '\0')), PDU_E_ID_LENGTH);
    EXPECT_EQ(checkDeviceId(std::string(256, 'd')), PDU_OK);
    EXPECT_EQ(pdu_check_id(nullptr), PDU_E_NULL_ARG);
    for (int code : {PDU_E_ID_LENGTH, PDU_E_ID_UTF8, PDU_E_ID_CONTROL, PDU_E_ID_DOTS})
        EXPECT_STRNE(pdu_strerror(code), pdu_strerror(12345)) << code;
}

struct SLimitCase {
    const char* name;
    rlim_t softLimit;
    int configured;
    int serving;
};

std::ostream& operator<<(std::ostream& out, const SLimitCase& c) { return out << c.name; }

class ConnectionLimits : public testing::TestWithParam<SLimitCase> {};

TEST_P(ConnectionLimits, HoldMaxConnectionsToTheOpenFileLimit)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The soft limit cannot be set above the hard one, so on such a machine the row is skipped,
    // not failed.
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < GetParam().softLimit)
        GTEST_SKIP() << "the hard limit is below " << GetParam().softLimit;
    // The copy keeps the hard limit as it was; an unprivileged process that lowered it could not
    // raise it again.
    rlimit lowered = saved;
    lowered.rlim_cur = GetParam().softLimit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // The limit has to be worked out while the lowered value is in force, since of() is given only
    // the configured number.
    SConnectionLimit limit = SConnectionLimit::of(GetParam().configured);
    // Put back before the checks, so a failing one cannot leave the process with the row's limit.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(limit.serving, GetParam().serving);
    EXPECT_EQ(limit.clamped(), GetParam().serving < GetParam().configured);
    EXPECT_EQ(limit.openFileLimit, static_cast<long long>(GetParam().softLimit));
}

// 64 descriptors are held back: under 1024 at most 960 connections are served, so 1024 is clamped
// while 900 and 960 stand. Under 4096 there is room for 4032 and the configured 1024 holds. With
// 32 nothing would be left, and the result is 1, not a negative number.
INSTANTIATE_TEST_SUITE_P(
    Limits, ConnectionLimits,
    testing::Values(SLimitCase{"ShippedDefaultUnderAShellsLimit", 1024, 1024, 960},
                    SLimitCase{"WithinTheLimit", 1024, 900, 900},
                    SLimitCase{"AtTheLimit", 1024, 960, 960},
                    SLimitCase{"UnderARaisedLimit", 4096, 1024, 1024},
                    SLimitCase{"LimitBelowTheReserve", 32, 10, 1}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
