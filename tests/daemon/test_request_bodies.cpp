// Request bodies below HTTP: the strict JSON reader, the body guard and the power request's
// checks, one table from the bytes a client sends to the request or the 400 it gets.
#include <gtest/gtest.h>

#include <string>

#include "../../daemon/http/PowerHandler.h"
#include "../../daemon/http/RequestGuard.h"
#include "JsonText.h"

using namespace pdulinkd;

namespace {

// Runs request bodies through the two stages a power request passes, the guard that turns bytes
// into a JSON object and the handler that reads the object's values. A table gives each body with
// the error it must yield, and an empty code stands for acceptance. Two further tests look at what
// accepted text turns into, since the table sees only refusals. Nothing is shared between rows:
// each parses its own text into its own refusal.
struct SBodyCase {
    const char* name;
    std::string body;
    // Selects the set of members allowed: "outlets" is needed in a bulk body and an unknown member
    // in one for a single outlet.
    bool bulk;
    // "" when the body is a request; otherwise the error's code and a part of its message.
    const char* code;
    // Searched for inside the full message, so a row can leave out the byte offset or the rest of
    // the wording. An empty part matches any message.
    const char* message;
};

// Lets a failing row print its name instead of its raw bytes, which may be thousands long or
// invalid UTF-8.
std::ostream& operator<<(std::ostream& out, const SBodyCase& c) { return out << c.name; }

// The request a body asks for, or the refusal of it.
SModelError refusalOf(const std::string& body, bool bulk)
{
    SModelError refusal;
    // The values are read only if the guard accepted the text, so a refusal from the first stage
    // is not overwritten. An accepted body leaves refusal as constructed, with an empty code.
    auto object = CRequestGuard::jsonObject(body, CPowerHandler::members(bulk), refusal);
    // The request returned is dropped; a failure is known by what it leaves in refusal.
    if (object) CPowerHandler::read(*object, bulk, refusal);
    return refusal;
}

// {"state": [[...[1]...]]}: the object and `levels - 1` arrays.
std::string nested(int levels)
{
    // The object counts as the first level. With 65 levels there are 64 opening brackets after the
    // 9 bytes of {"state": so they sit at bytes 9 to 72, and the one at 72 opens level 65.
    return "{\"state\":" + std::string(levels - 1, '[') + "1" + std::string(levels - 1, ']') +
           "}";
}

// The rows run under the suite name Power/Bodies, so the plain tests below can use the name Bodies
// without clashing with this fixture.
class Bodies : public testing::TestWithParam<SBodyCase> {};

TEST_P(Bodies, AreRequestsOrRefusedWithTheirReason)
{
    const SBodyCase& c = GetParam();
    SModelError refusal = refusalOf(c.body, c.bulk);
    // The code must match exactly, and for an accepted body that means empty. The message is
    // printed as well, since it tells which check refused the body.
    EXPECT_EQ(refusal.code, c.code) << refusal.message;
    EXPECT_NE(refusal.message.find(c.message), std::string::npos) << refusal.message;
}

INSTANTIATE_TEST_SUITE_P(
    Power, Bodies,
    testing::Values(
        SBodyCase{"On", R"({"state":"on"})", false, "", ""},
        SBodyCase{"EveryMemberAndWhitespace",
                  " {\r\n\t\"state\" : \"cycle\", \"delay_s\" : 1.5e1, \"cycle_delay_s\" : 0,"
                  " \"force\" : true }\n",
                  false, "", ""},
        SBodyCase{"BulkList", R"({"outlets":[1,8],"state":"off"})", true, "", ""},
        SBodyCase{"BulkAll", R"({"outlets":"all","state":"on"})", true, "", ""},
        SBodyCase{"EscapedState", R"({"state":"\u006fn"})", false, "", ""},
        SBodyCase{"SixtyFourLevelsReachTheChecks", nested(64), false, "bad_request",
                  "\"state\" must be"},
        SBodyCase{"SixtyFiveLevels", nested(65), false, "bad_request",
                  "the body is not valid JSON: nested deeper than 64 levels at byte 72"},
        SBodyCase{"PastAThousandLevels", nested(1001), false, "bad_request", "nested deeper"},
        SBodyCase{"TenThousandOpenedOnly", std::string(10000, '['), false, "bad_request",
                  "nested deeper"},
        SBodyCase{"ArrayOfNumber", "[1.0]", false, "bad_request", "must be a JSON object"},
        SBodyCase{"String", R"("on")", false, "bad_request", "a JSON object or array was"},
        SBodyCase{"Empty", "", false, "bad_request", "the text is empty"},
        SBodyCase{"Blank", " \n", false, "bad_request", "the text is empty"},
        SBodyCase{"ByteOrderMark", "\xef\xbb\xbf{\"state\":\"on\"}", false, "bad_request",
                  "a JSON object or array was expected at byte 0"},
        SBodyCase{"TwoObjects", R"({"state":"on"}{"state":"off"})", false, "bad_request",
                  "nothing may follow the value at byte 14"},
        SBodyCase{"CommentAfterAMember", R"({"state":"on" /* x */})", false, "bad_request",
                  "comments are not JSON at byte 14"},
        SBodyCase{"LineCommentBeforeAMember", "{// x\n\"state\":\"on\"}", false, "bad_request",
                  "comments are not JSON at byte 1"},
        SBodyCase{"CommentBeforeTheBody", "/**/{\"state\":\"on\"}", false, "bad_request",
                  "comments are not JSON at byte 0"},
        SBodyCase{"CommentAfterTheBody", "{\"state\":\"on\"}//", false, "bad_request",
                  "comments are not JSON"},
        SBodyCase{"TrailingComma", R"({"state":"on",})", false, "bad_request",
                  "a member name was expected"},
        SBodyCase{"MinusAlone", R"({"state":"on","delay_s":-})", false, "bad_request",
                  "a digit was expected"},
        SBodyCase{"PlusSign", R"({"state":"on","delay_s":+1})", false, "bad_request",
                  "a value was expected"},
        SBodyCase{"PointWithoutDigits", R"({"state":"on","delay_s":1.})", false,
                  "bad_request", "a digit was expected"},
        SBodyCase{"LeadingZero", R"({"state":"on","delay_s":01})", false, "bad_request",
                  "',' or '}' was expected"},
        SBodyCase{"ExponentWithoutDigits", R"({"state":"on","delay_s":1e+})", false,
                  "bad_request", "a digit was expected"},
        SBodyCase{"NumberNoDoubleHolds", R"({"state":"on","delay_s":1e400})", false,
                  "bad_request", "is not a number"},
        SBodyCase{"DuplicateMember", R"({"state":"on","state":"off"})", false, "bad_request",
                  "Duplicate key: 'state'"},
        SBodyCase{"RawTabInAString", "{\"state\":\"o\tn\"}", false, "bad_request",
                  "a control character in a string must be escaped"},
        SBodyCase{"SingleQuotes", "{'state':'on'}", false, "bad_request",
                  "a member name was expected"},
        SBodyCase{"UnknownEscape", R"({"state":"\x6f"})", false, "bad_request",
                  "an unknown escape"},
        SBodyCase{"ShortUnicodeEscape", R"({"state":"\u06"})", false, "bad_request",
                  "four hex digits were expected"},
        SBodyCase{"LoneLowSurrogate", R"({"state":"\udc00"})", false, "bad_request",
                  "a lone low surrogate"},
        SBodyCase{"HighSurrogateAlone", R"({"state":"\ud800x"})", false, "bad_request",
                  "a high surrogate without its low half"},
        SBodyCase{"TwoHighSurrogates", R"({"state":"\ud800\ud800"})", false, "bad_request",
                  "a high surrogate without its low half"},
        SBodyCase{"InvalidByte", "{\"st\xff\":\"on\"}", false, "bad_request", "invalid UTF-8"},
        SBodyCase{"OverlongSlash", "{\"\xc0\xaf\":1}", false, "bad_request", "invalid UTF-8"},
        SBodyCase{"EncodedSurrogate", "{\"\xed\xa0\x80\":1}", false, "bad_request",
                  "invalid UTF-8"},
        SBodyCase{"PastU10FFFF", "{\"\xf4\x90\x80\x80\":1}", false, "bad_request",
                  "invalid UTF-8"},
        SBodyCase{"CutShortAtTheEnd", "{\"\xe2\x82", false, "bad_request", "invalid UTF-8"},
        SBodyCase{"UnclosedString", R"({"state":"on)", false, "bad_request",
                  "a string was not closed"},
        SBodyCase{"UnknownMemberEchoedAsUtf8", R"({"state":"on","caf\u00e9 \ud83d\ude00":1})",
                  false, "bad_request", "unknown member \"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        SBodyCase{"OutletsOnOneOutlet", R"({"state":"on","outlets":[1]})", false,
                  "bad_request", "unknown member \"outlets\""},
        SBodyCase{"StateMissing", "{}", false, "bad_request", "\"state\" must be"},
        SBodyCase{"DelayPastADay", R"({"state":"on","delay_s":86400.5})", false,
                  "bad_request", "must be 0 to 86400 seconds"},
        SBodyCase{"ForceAsNumber", R"({"state":"on","force":1})", false, "bad_request",
                  "\"force\" must be true or false"},
        SBodyCase{"BulkOutlet9", R"({"state":"on","outlets":[2,9]})", true, "bad_request",
                  "\"outlets\" must be"},
        SBodyCase{"BulkNone", R"({"state":"on","outlets":[]})", true, "bad_request",
                  "\"outlets\" must be"},
        SBodyCase{"Over64KiB", "{\"state\":\"on\",\"x\":\"" + std::string(70000, 'a') + "\"}",
                  false, "too_large", "over 64 KiB"}),
    [](const testing::TestParamInfo<SBodyCase>& row) { return std::string(row.param.name); });

TEST(Bodies, AnAcceptedBodyIsTheRequestItSays)
{
    SModelError refusal;
    auto object = CRequestGuard::jsonObject(
        R"({"outlets":[3,1,3],"state":"cycle","delay_s":2,"cycle_delay_s":0.5,"force":true})",
        CPowerHandler::members(true), refusal);
    // Ends the test here on a refusal, because the next line dereferences the object.
    ASSERT_TRUE(object) << refusal.message;
    auto power = CPowerHandler::read(*object, true, refusal);
    ASSERT_TRUE(power) << refusal.message;
    // Outlet n sets bit n - 1, so 3 and 1 give 0b100 and 0b001. The repeated 3 sets the same bit
    // again and is no error.
    EXPECT_EQ(power->mask, 0b101);
    EXPECT_EQ(power->state, "cycle");
    EXPECT_EQ(power->delayS, 2);
    // Both delays are values a double holds exactly, so they can be compared for equality.
    EXPECT_EQ(power->cycleDelayS, 0.5);
    EXPECT_TRUE(power->force);
}

// The reader's own callers (telemetry, warnings, events) read the same texts: a value nested
// right to the bound and every escape still come back as written.
TEST(Bodies, TheReaderKeepsWhatItAccepts)
{
    std::string error;
    // Exactly as many arrays as the bound allows, the innermost one empty; one more would be
    // refused.
    std::string deep = std::string(nMaxJsonDepth, '[') + std::string(nMaxJsonDepth, ']');
    auto value = parseJson(deep, error);
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(compactJson(*value), deep);
    value = parseJson(R"({"a":"\"\\\/\b\f\n\r\t\u0000\u00e9\ud83d\ude00","b":[-0.5e-3,true,null]})",
                      error);
    ASSERT_TRUE(value) << error;
    // The zero byte is added as a character, since a literal would end there when made into a
    // string. The escapes d83d and de00 are one surrogate pair and become a single character of
    // four UTF-8 bytes.
    EXPECT_EQ((*value)["a"].asString(), std::string("\"\\/\b\f\n\r\t") + '\0' +
                                            "\xc3\xa9\xf0\x9f\x98\x80");
    // Numbers keep their value, not their spelling: -0.5e-3 is -0.0005 and is written as -5e-04.
    EXPECT_EQ(compactJson((*value)["b"]), "[-5e-04,true,null]");
}

}  // namespace
