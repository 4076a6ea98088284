/*
 * Pins down the exact bytes CJsonWriter produces, since hosts receive its output as text. Two
 * tables feed parameterised tests, one for real numbers and one for string escaping, and single
 * tests cover scalars, member order, nesting and complete documents. Nearly everything goes
 * through render, so the expected texts include the newline that ends each document. The last test
 * changes the locale of the whole process and has to put it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <locale.h>
#include <string>

#include "JsonWriter.h"

namespace {

std::string render(const Json::Value& value)
{
    return CJsonWriter::write(value);
}

// One row of the number table. sText leaves out the final newline, which the test adds.
struct RealCase {
    const char* sName;
    double dValue;
    const char* sText;
};

// GoogleTest picks this up by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const RealCase& c, std::ostream* os)
{
    *os << c.sName;
}

class RealNumber : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealNumber, PrintsSixteenDigitsWithTrailingZerosCutToOne)
{
    EXPECT_EQ(render(Json::Value(GetParam().dValue)), std::string(GetParam().sText) + "\n");
}

const double dInf = std::numeric_limits<double>::infinity();

// The rows follow one rule: sixteen significant digits, then trailing zeros cut down to a single
// one. So 220.5 is 220.5000000000000 and becomes 220.50, while 270 becomes 270.0. From 1e16 up and
// below 1e-4 the exponent form is used, and there the zeros stay because they do not end the text.
// JSON has no literal for infinity or NaN: NaN becomes null, and infinity a number too large for a
// double.
INSTANTIATE_TEST_SUITE_P(
    Table, RealNumber,
    ::testing::Values(RealCase{"Zero", 0.0, "0.0"},
                      RealCase{"NegativeZero", -0.0, "-0.0"},
                      RealCase{"Integral", 270.0, "270.0"},
                      RealCase{"OneDecimal", 220.5, "220.50"},
                      RealCase{"TwoDecimals", 1.23, "1.230"},
                      RealCase{"Temperature", 25.3, "25.30"},
                      RealCase{"BranchCurrent", 0.52, "0.520"},
                      RealCase{"BranchEnergy", 300.25, "300.250"},
                      RealCase{"LargeBranchEnergy", 1010.25, "1010.250"},
                      RealCase{"AllDigitsUsed", 1.0 / 3, "0.3333333333333333"},
                      RealCase{"SixteenIntegerDigits", 1e15, "1000000000000000.0"},
                      RealCase{"LargestFixed", 9999999999999998.0, "9999999999999998.0"},
                      RealCase{"SmallestFixed", 1e-4, "0.00010"},
                      RealCase{"BelowSmallestFixed", std::nextafter(1e-4, 0.0),
                               "9.999999999999999e-05"},
                      RealCase{"RoundsUpToNextPower", 0.99999999999999997, "1.0"},
                      RealCase{"ExponentFormKeepsZeros", 1e16, "1.000000000000000e+16"},
                      RealCase{"LargeExponent", 1e20, "1.000000000000000e+20"},
                      RealCase{"LowestDouble", std::numeric_limits<double>::lowest(),
                               "-1.797693134862316e+308"},
                      RealCase{"SmallestSubnormal", 5e-324, "4.940656458412465e-324"},
                      RealCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), "null"},
                      RealCase{"PlusInfinity", dInf, "1e+9999"},
                      RealCase{"MinusInfinity", -dInf, "-1e+9999"}),
    [](const ::testing::TestParamInfo<RealCase>& tc) { return tc.param.sName; });

// The texts are std::string rather than char pointers so that a value can hold a NUL byte, as the
// EmbeddedNul row does. sText is the escaped form without the surrounding quotes.
struct StringCase {
    const char* sName;
    std::string sValue;
    std::string sText;
};

void PrintTo(const StringCase& c, std::ostream* os)
{
    *os << c.sName;
}

class StringValue : public ::testing::TestWithParam<StringCase> {};

// The same escaping applies to member names, so every case is checked as both.
TEST_P(StringValue, EscapesOnlyQuoteBackslashAndControlBytes)
{
    const StringCase& c = GetParam();
    EXPECT_EQ(render(Json::Value(c.sValue)), "\"" + c.sText + "\"\n");
    Json::Value object(Json::objectValue);
    object[c.sValue] = 1;
    EXPECT_EQ(render(object), "{\"" + c.sText + "\":1}\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, StringValue,
    ::testing::Values(StringCase{"Plain", "rack-a", "rack-a"},
                      StringCase{"Empty", "", ""},
                      StringCase{"Quote", "a\"b", "a\\\"b"},
                      StringCase{"Backslash", "a\\b", "a\\\\b"},
                      StringCase{"Slash", "a/b", "a/b"},
                      StringCase{"Backspace", "\b", "\\b"},
                      StringCase{"FormFeed", "\f", "\\f"},
                      StringCase{"LineFeed", "\n", "\\n"},
                      StringCase{"CarriageReturn", "\r", "\\r"},
                      StringCase{"Tab", "\t", "\\t"},
                      StringCase{"ControlOne", "\x01", "\\u0001"},
                      StringCase{"ControlUppercaseHex", "x\x1fy", "x\\u001Fy"},
                      StringCase{"EmbeddedNul", std::string("a\0b", 3), "a\\u0000b"},
                      StringCase{"Delete", "\x7f", "\x7f"},
                      StringCase{"Utf8", "caf\xc3\xa9", "caf\xc3\xa9"},
                      StringCase{"NotUtf8", "a\x80\xff", "a\xef\xbf\xbd\xef\xbf\xbd"},
                      StringCase{"CutSequence", "x\xc3(", "x\xef\xbf\xbd("},
                      StringCase{"Overlong", "\xc0\xaf", "\xef\xbf\xbd"},
                      StringCase{"Surrogate", "\xed\xa0\x80", "\xef\xbf\xbd"},
                      StringCase{"Mixed", "\"\t\x02\xc3\xa9\\", "\\\"\\t\\u0002\xc3\xa9\\\\"}),
    [](const ::testing::TestParamInfo<StringCase>& tc) { return tc.param.sName; });

TEST(JsonWriter, ScalarsAndTopLevelNull)
{
    EXPECT_EQ(render(Json::Value()), "null\n");
    EXPECT_EQ(render(Json::Value(true)), "true\n");
    EXPECT_EQ(render(Json::Value(false)), "false\n");
    EXPECT_EQ(render(Json::Value(0)), "0\n");
    EXPECT_EQ(render(Json::Value(-1)), "-1\n");
    EXPECT_EQ(render(Json::Value(Json::Int64(std::numeric_limits<std::int64_t>::min()))),
              "-9223372036854775808\n");
    // The largest unsigned value has twenty digits, more than a double can hold exactly, so
    // integers must not be converted to one on the way out.
    EXPECT_EQ(render(Json::Value(Json::UInt64(std::numeric_limits<std::uint64_t>::max()))),
              "18446744073709551615\n");
}

TEST(JsonWriter, MembersInByteOrderOfNames)
{
    // Names compare as unsigned bytes: "B" (0x42) comes before "a" (0x61), "a" before the longer
    // "ab", and the name starting with 0xC3 after all ASCII names. The insertion order here is
    // deliberately different.
    Json::Value object(Json::objectValue);
    object["b"] = 1;
    object["a"] = 2;
    object["B"] = 3;
    object["\xc3\xa9"] = 4;
    object["ab"] = 5;
    EXPECT_EQ(render(object), "{\"B\":3,\"a\":2,\"ab\":5,\"b\":1,\"\xc3\xa9\":4}\n");
}

TEST(JsonWriter, NestedContainersAreCompact)
{
    Json::Value root(Json::objectValue);
    root["empty_object"] = Json::Value(Json::objectValue);
    root["empty_array"] = Json::Value(Json::arrayValue);
    // Appending to a member that does not exist yet creates it as an array; indexing by name below
    // creates the nested objects in the same way.
    root["list"].append(1);
    root["list"].append("two");
    root["list"].append(Json::Value());
    root["list"].append(false);
    root["list"].append(0.5);
    root["inner"]["deeper"]["x"] = -7;
    root["inner"]["arr"].append(Json::Value(Json::arrayValue));
    EXPECT_EQ(render(root),
              "{\"empty_array\":[],\"empty_object\":{},"
              "\"inner\":{\"arr\":[[]],\"deeper\":{\"x\":-7}},"
              "\"list\":[1,\"two\",null,false,0.50]}\n");
}

TEST(JsonWriter, DeviceList)
{
    // The list starts as null and becomes an array with the first append.
    Json::Value list;
    Json::Value device(Json::objectValue);
    device["user"] = "ops";
    device["type"] = "1";
    device["ip"] = "192.0.2.10";
    device["id"] = "dev-01";
    device["device"] = "rack-a";
    list.append(device);
    const std::string sText = render(list);
    EXPECT_EQ(sText,
              "[{\"device\":\"rack-a\",\"id\":\"dev-01\",\"ip\":\"192.0.2.10\",\"type\":\"1\","
              "\"user\":\"ops\"}]\n");
    // The length counts the final newline but no terminating NUL.
    EXPECT_EQ(sText.size(), 78u);
}

TEST(JsonWriter, WarningText)
{
    Json::Value warning(Json::objectValue);
    // The spelling of the name and the value is part of the compared text and must stay as it is.
    warning["warnning_type"] = "warnning X";
    warning["b"] = "2";
    warning["a"] = "1";
    const std::string sText = render(warning);
    EXPECT_EQ(sText, "{\"a\":\"1\",\"b\":\"2\",\"warnning_type\":\"warnning X\"}\n");
    EXPECT_EQ(sText.size(), 47u);
}

// The telemetry document as a device connection builds it from its record: scalars first, then
// the branch objects, the flag and the sensor members, so the output order is the writer's.
Json::Value telemetry(const double (&dScalars)[4], const double (&dCurrent)[8],
                      const double (&dEnergy)[8], int nTFlag, const double (&dSensor)[3])
{
    Json::Value doc(Json::objectValue);
    doc["power"] = dScalars[0];
    doc["voltage"] = dScalars[1];
    doc["current"] = dScalars[2];
    doc["energy"] = dScalars[3];
    for (int i = 0; i < 8; ++i) {
        // The single-digit suffixes 0 to 7 keep the branches in numeric order when names are
        // sorted as bytes; a two-digit suffix would break that.
        doc["branch_current"]["c" + std::to_string(i)] = dCurrent[i];
        doc["branch_energy"]["e" + std::to_string(i)] = dEnergy[i];
    }
    doc["tflag"] = nTFlag;
    // The sensor members exist only when the flag is 1. With another value they are left out
    // rather than written as zero.
    if (nTFlag == 1) {
        doc["degree_c"] = dSensor[0];
        doc["degree_h"] = dSensor[1];
        doc["humidity"] = dSensor[2];
    }
    return doc;
}

TEST(JsonWriter, TelemetryExampleReport)
{
    // Whole numbers such as 270 and 45 are passed as doubles and therefore print as 270.0 and
    // 45.0, whereas the integer flag prints as a plain 1.
    const std::string sText =
        render(telemetry({270, 220.5, 1.23, 1520.5}, {0.52, 0, 0.35, 0, 0, 0, 0.36, 0},
                         {300.25, 0, 210, 0, 0, 0, 1010.25, 0}, 1, {25.3, 77.5, 45}));
    EXPECT_EQ(sText,
              "{\"branch_current\":{\"c0\":0.520,\"c1\":0.0,\"c2\":0.350,\"c3\":0.0,\"c4\":0.0,"
              "\"c5\":0.0,\"c6\":0.360,\"c7\":0.0},\"branch_energy\":{\"e0\":300.250,\"e1\":0.0,"
              "\"e2\":210.0,\"e3\":0.0,\"e4\":0.0,\"e5\":0.0,\"e6\":1010.250,\"e7\":0.0},"
              "\"current\":1.230,\"degree_c\":25.30,\"degree_h\":77.50,\"energy\":1520.50,"
              "\"humidity\":45.0,\"power\":270.0,\"tflag\":1,\"voltage\":220.50}\n");
    EXPECT_EQ(sText.size(), 324u);
}

TEST(JsonWriter, TelemetryAllZero)
{
    // The empty braces fill each array with zeros, and the flag of 0 drops the three sensor
    // members from the output.
    const std::string sText = render(telemetry({}, {}, {}, 0, {}));
    EXPECT_EQ(sText,
              "{\"branch_current\":{\"c0\":0.0,\"c1\":0.0,\"c2\":0.0,\"c3\":0.0,\"c4\":0.0,"
              "\"c5\":0.0,\"c6\":0.0,\"c7\":0.0},\"branch_energy\":{\"e0\":0.0,\"e1\":0.0,"
              "\"e2\":0.0,\"e3\":0.0,\"e4\":0.0,\"e5\":0.0,\"e6\":0.0,\"e7\":0.0},"
              "\"current\":0.0,\"energy\":0.0,\"power\":0.0,\"tflag\":0,\"voltage\":0.0}\n");
    EXPECT_EQ(sText.size(), 246u);
}

// A host that switched to a locale with a decimal comma still gets JSON numbers. Runs only where
// such a locale is installed.
TEST(JsonWriter, DecimalPointUnderCommaLocale)
{
    const char* sLocale = nullptr;
    for (const char* sName : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        // setlocale returns null for a locale that is not installed and then leaves the current
        // one in place, so the loop stops at the first name that took effect.
        if (setlocale(LC_ALL, sName) != nullptr) {
            sLocale = sName;
            break;
        }
    }
    if (sLocale == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
    char sHost[16];
    // Confirms that the C library really prints a comma now; without that the check below would
    // prove nothing.
    std::snprintf(sHost, sizeof sHost, "%.1f", 0.5);
    ASSERT_STREQ(sHost, "0,5");

    Json::Value object(Json::objectValue);
    object["c0"] = 0.52;
    // 1e15 uses all sixteen digits before the decimal point, so it covers a number with just the
    // added zero behind the point.
    object["e0"] = 1e15;
    EXPECT_EQ(render(object), "{\"c0\":0.520,\"e0\":1000000000000000.0}\n");
    // The locale belongs to the process, so later tests would otherwise run under the decimal
    // comma.
    setlocale(LC_ALL, "C");
}

}  // namespace
