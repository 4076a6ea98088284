/*
 * Pins down the text helpers of CPubFun and the FieldMap that its parser fills, using GoogleTest.
 * A message body goes through MakePackage, which wraps it in marks together with a byte sum, and
 * ParsePackage takes such a frame apart again into a result code, a command word and key/value
 * items. Parsed items are views, so the text has to stay alive and unchanged for as long as the
 * map is read. Behaviour with many small variants sits in tables of named cases run through
 * parameterized suites, while plain tests cover round trips, large and random input, threads and
 * number conversion.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <climits>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "PubFun.h"

namespace {

// Tables name their cases; the names become the test names and stand for the case in listings.
const auto byName = [](const auto& info) { return std::string(info.param.name); };
// GoogleTest finds PrintTo by argument-dependent lookup, so the macro has to be expanded in the
// namespace that declares the case type. Otherwise a failing case would be printed as the raw
// bytes of its struct.
#define PRINTS_AS_ITS_NAME(Case) \
    void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The characters of "PVC_get" add up to 648, and 648 - 2 * 256 leaves 136. An empty text has the
// sum 0, which the empty-body frames below rely on.
TEST(CalcCheck, SumsEveryByteModulo256)
{
    EXPECT_EQ(CPubFun::CalcCheck("PVC_get"), 136);
    EXPECT_EQ(CPubFun::CalcCheck(""), 0);
    // Bytes above 0x7F count as 128..255 whatever the signedness of char.
    EXPECT_EQ(CPubFun::CalcCheck("\xff\xff"), 254);
    // The product 25500000 still fits an int, so the expected value, 96, is computed without
    // overflow.
    EXPECT_EQ(CPubFun::CalcCheck(std::string(100000, '\xff')), 255 * 100000 % 256);
}

// The name becomes part of the GoogleTest test name, so it must be unique within its table and
// free of blanks and punctuation, or registration fails at startup. The same goes for the other
// case structs.
struct MakeCase {
    const char* name;
    std::string body;
    std::string frame;
};
PRINTS_AS_ITS_NAME(MakeCase)

class MakePackageTest : public testing::TestWithParam<MakeCase> {};

TEST_P(MakePackageTest, FramesBodyWithItsChecksum)
{
    std::string body = GetParam().body;
    // Starting from a non-empty string shows that MakePackage replaces the output rather than
    // appending to it.
    std::string frame = "stale";
    ASSERT_EQ(CPubFun::MakePackage(body, frame), 0);
    EXPECT_EQ(frame, GetParam().frame);
    // The body must come back unchanged, because a caller may go on using it, as the round-trip
    // test does when it compares sizes.
    EXPECT_EQ(body, GetParam().body);
}

// The check value covers the body alone, without the marks or the blank before "check". An empty
// body therefore leaves two blanks in a row, one from each mark. In HighBytes the bytes add up to
// 1110, and 1110 - 4 * 256 = 86.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MakePackageTest,
    testing::Values(MakeCase{"CommandAlone", "PVC_get", "START PVC_get check='136' END"},
                    MakeCase{"Open", "open io='5'", "START open io='5' check='106' END"},
                    MakeCase{"Close", "close io='5'", "START close io='5' check='206' END"},
                    MakeCase{"EmptyBody", "", "START  check='0' END"},
                    MakeCase{"HighBytes", "say v='\xe9\xff'",
                             "START say v='\xe9\xff' check='86' END"}),
    byName);

struct ParseCase {
    const char* name;
    std::string text;
    // Zero means accepted. The table expects -1 for more than one start mark, -2 for more than one
    // end mark, -3 for no check mark, -4 for a check value that differs from the body's sum, and
    // -5 for a check text shorter than two characters or an item with nothing to read.
    int result;
    // Stays "stale" when the frame is refused before its body is split. A -5 caused by an item
    // comes later, so the command and the items before the bad one are already stored:
    // ItemEndsAtEquals still expects "open" and a.
    std::string command;
    FieldMap fields;  // besides the pair the map held before
};
PRINTS_AS_ITS_NAME(ParseCase)

// Every parse starts from a map holding "prior" and a stale command word, which shows that
// parsing only adds to the map and leaves both alone when it refuses a frame.
class ParsePackageTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParsePackageTest, YieldsResultCommandAndItems)
{
    const ParseCase& c = GetParam();
    // The map will hold views into this string, so it is declared before the map and destroyed
    // after it.
    std::string text = c.text;
    std::string command = "stale";
    FieldMap fields{{"prior", "kept"}};
    EXPECT_EQ(CPubFun::ParsePackage(text, fields, command), c.result);
    EXPECT_EQ(command, c.command);
    FieldMap expected = c.fields;
    expected.emplace("prior", "kept");
    // The parsed map has "prior" first and the expected one has it last; they still match because
    // FieldMap equality ignores order.
    EXPECT_EQ(fields, expected);
}

// A value loses its first and last character whether or not they are quotes, so io=123 gives "2".
// An item without '=' serves as both key and value: flag maps to "la". Blanks split items even
// inside quotes, so 'rack 3' gives "rac" and a second item "3'". The check text is trimmed the
// same way: with a carriage return after END it is '106' plus "\r", which shrinks to 106' and
// still reads as 106. The check mark takes one blank with it, so one extra blank is tolerated (106
// + 32 = 138) but two leave an empty item and give -5.
INSTANTIATE_TEST_SUITE_P(
    Frames, ParsePackageTest,
    testing::Values(
        ParseCase{"CommandAlone", "START PVC_get check='136' END", 0, "PVC_get", {}},
        ParseCase{"OneItem", "START open io='5' check='106' END", 0, "open", {{"io", "5"}}},
        ParseCase{"WrongChecksum", "START open io='5' check='107' END", -4, "stale", {}},
        ParseCase{"EmptyBody", "START  check='0' END", 0, "", {}},
        ParseCase{"LeadingBlankMakesFirstWordAnItem", "START  login check='57' END", 0, "",
                  {{"login", "ogi"}}},
        ParseCase{"TwoStartMarks", "START START open io='5' check='106' END", -1, "stale", {}},
        ParseCase{"StartMarkJoinedByRemoval", "STSTART ART open io='5' check='106' END", -1,
                  "stale", {}},
        ParseCase{"TwoEndMarks", "START open io='5' check='106' END END", -2, "stale", {}},
        ParseCase{"NoCheckMark", "START open io='5' END", -3, "stale", {}},
        ParseCase{"NoStartOrEndMark", "open io='5' check='106'", 0, "open", {{"io", "5"}}},
        ParseCase{"CarriageReturnAfterEnd", "START open io='5' check='106' END\r", 0, "open",
                  {{"io", "5"}}},
        ParseCase{"CheckWithLeadingZero", "START open io='5' check='0106' END", 0, "open",
                  {{"io", "5"}}},
        ParseCase{"CheckOfOneCharacter", "START open io='5' check=1 END", -5, "stale", {}},
        ParseCase{"CheckEmpty", "open io='5' check=", -5, "stale", {}},
        ParseCase{"LastCheckMarkCounts", "START set x check='1' check='190' END", 0, "set",
                  {{"x", ""}, {"check", "1"}}},
        ParseCase{"BlankInsideValue", "START set device='rack 3' check='91' END", 0, "set",
                  {{"device", "rac"}, {"3'", ""}}},
        ParseCase{"UnquotedValue", "START set io=123 check='23' END", 0, "set", {{"io", "2"}}},
        ParseCase{"UnquotedOneCharacter", "START set io=5 check='182' END", 0, "set",
                  {{"io", ""}}},
        ParseCase{"ItemEndsAtEquals", "START open a='1' io= check='36' END", -5, "open",
                  {{"a", "1"}}},
        ParseCase{"ItemWithoutEquals", "START cmd flag check='238' END", 0, "cmd",
                  {{"flag", "la"}}},
        ParseCase{"RepeatedKeyKeepsFirst", "START open io='5' io='6' check='35' END", 0, "open",
                  {{"io", "5"}}},
        ParseCase{"KeyAlreadyInMapKept", "START set prior='new' check='109' END", 0, "set", {}},
        ParseCase{"SeveralBlanksBetweenItems", "START open  a='1'   b='2' check='142' END", 0,
                  "open", {{"a", "1"}, {"b", "2"}}},
        ParseCase{"TabAfterBlankSkipped", "START open \tio='5' check='115' END", 0, "open",
                  {{"io", "5"}}},
        ParseCase{"OneTrailingBlank", "START open io='5'  check='138' END", 0, "open",
                  {{"io", "5"}}},
        ParseCase{"TwoTrailingBlanks", "START open io='5'   check='170' END", -5, "open",
                  {{"io", "5"}}},
        // A mark that is not where a frame has it is still removed, and the body checked
        // without it.
        ParseCase{"StartMarkOnlyInsideBody", "open START io='5' check='106' END", 0, "open",
                  {{"io", "5"}}},
        ParseCase{"StartMarkAfterText", "xSTART open io='5' check='226' END", 0, "xopen",
                  {{"io", "5"}}},
        ParseCase{"EndMarkInsideBody", "START open END io='5' check='106'", 0, "open",
                  {{"io", "5"}}},
        ParseCase{"TextAfterEndMark", "START open io='5' check='106' END x", 0, "open",
                  {{"io", "5"}}},
        // The check value as atoi reads it, within the check text and without overflow.
        ParseCase{"CheckWithSign", "START open io='5' check='+106' END", 0, "open",
                  {{"io", "5"}}},
        ParseCase{"CheckMinusZero", "START  check='-0' END", 0, "", {}},
        ParseCase{"CheckAfterBlanks", "START open io='5' check='  106' END", 0, "open",
                  {{"io", "5"}}},
        ParseCase{"CheckWithoutDigits", "START open io='5' check='x' END", -4, "stale", {}},
        ParseCase{"CheckOverlong", "START open io='5' check='99999999999999999999106' END",
                  -4, "stale", {}},
        ParseCase{"CheckLastCharacterNotRead", "START open io='5' check=x1066 END", 0, "open",
                  {{"io", "5"}}}),
    byName);

// The parse hands out views into its text, not copies: they must be exactly the frame's bytes.
TEST(ParsePackage, ValuesAreViewsIntoTheParsedText)
{
    std::string text = "START login id='A1' user='u' check='226' END";
    FieldMap fields;
    std::string command;
    ASSERT_EQ(CPubFun::ParsePackage(text, fields, command), 0);
    // A view is inside when it starts no earlier than the text and ends no later than its end; an
    // empty view at the very end also counts.
    const auto inText = [&text](std::string_view view) {
        return view.data() >= text.data() &&
               view.data() + view.size() <= text.data() + text.size();
    };
    ASSERT_EQ(fields.size(), 2u);
    // Keys are tested as well as values, since both depend on the lifetime of the text.
    for (const auto& [key, value] : fields) EXPECT_TRUE(inText(key) && inText(value)) << key;
    EXPECT_EQ(fields.at("id"), "A1");
}

// Keys such as c, c0 and c7 share a prefix and must stay separate entries. The 24 items are p, v,
// c, c0 to c7, e, e0 to e7, tflag, t, f and h.
TEST(ParsePackage, ReadsTelemetryReport)
{
    std::string text =
        "START PVC_Info p='270' v='22050' c='123' c0='0.52' c1='0' c2='0.35' c3='0' c4='0' "
        "c5='0' c6='0.36' c7='0' e='1520.5' e0='300.25' e1='0' e2='210' e3='0' e4='0' e5='0' "
        "e6='1010.25' e7='0' tflag='1' t='253' f='77.5' h='45' check='238' END";
    FieldMap fields;
    std::string command;
    ASSERT_EQ(CPubFun::ParsePackage(text, fields, command), 0);
    EXPECT_EQ(command, "PVC_Info");
    // Counted before the lookups below, because operator[] adds an empty entry for a key that is
    // not there and would change the size.
    EXPECT_EQ(fields.size(), 24u);
    EXPECT_EQ(fields["p"], "270");
    EXPECT_EQ(fields["c0"], "0.52");
    EXPECT_EQ(fields["e6"], "1010.25");
    EXPECT_EQ(fields["h"], "45");
}

TEST(ParsePackage, ReadsBackWhatMakePackageBuilt)
{
    // The last message carries bytes above 0x7F and a control character, which have to pass
    // through both directions untouched.
    const std::vector<std::pair<std::string, FieldMap>> messages = {
        {"PVC_get", {}},
        {"open", {{"io", "255"}}},
        {"login", {{"id", "A1"}, {"name", "rack"}, {"password", "p@ss"}, {"user", "u"}}},
        {"say", {{"v", "\xe9\xff\x01"}}},
    };
    for (const auto& [command, items] : messages) {
        std::string body = command;
        for (const auto& [key, value] : items)
            body.append(" ").append(key).append("='").append(value).append("'");
        std::string frame;
        ASSERT_EQ(CPubFun::MakePackage(body, frame), 0);
        // Besides the body and the digits of the sum, a frame has a fixed overhead: 6 characters
        // for the start mark, 8 up to the opening quote of the check value and 5 from its closing
        // quote on, 19 in all. nNulPacklen must change together with the frame format.
        EXPECT_EQ(frame.size(), body.size() + std::to_string(CPubFun::CalcCheck(body)).size() +
                                    static_cast<size_t>(nNulPacklen));
        FieldMap fields;
        std::string parsedCommand;
        ASSERT_EQ(CPubFun::ParsePackage(frame, fields, parsedCommand), 0) << body;
        EXPECT_EQ(parsedCommand, command);
        EXPECT_EQ(fields, items);
    }
}

// Devices on the network are not trusted: whatever arrives must come back as a result code.
// Texts are drawn from the frame's own characters so that marks and items form often.
TEST(ParsePackage, SurvivesHostileText)
{
    const std::string alphabet = "START ENDcheck='=0123456789 \r\t\xff";
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(20240611);
    // Both bounds of this distribution are inclusive, hence size() - 1.
    std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1);
    std::uniform_int_distribution<size_t> length(0, 300);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (size_t n = length(random); n > 0; --n) text += alphabet[letter(random)];
        // Text and map live for one round only, so no view outlasts the string it points into.
        FieldMap fields;
        std::string command;
        const int result = CPubFun::ParsePackage(text, fields, command);
        // Only the range of the code is checked, since random text has no expected parse; the run
        // mainly has to end without a crash or an exception.
        EXPECT_TRUE(result >= -6 && result <= 0) << result;
    }
}

TEST(ParsePackage, HandlesLargeFrames)
{
    std::string body = "report";
    for (int i = 0; i < 2000; ++i) {
        body += " k" + std::to_string(i) + "='" + std::to_string(i) + "'";
    }
    std::string frame;
    ASSERT_EQ(CPubFun::MakePackage(body, frame), 0);
    FieldMap fields;
    std::string command;
    ASSERT_EQ(CPubFun::ParsePackage(frame, fields, command), 0);
    EXPECT_EQ(fields.size(), 2000u);
    EXPECT_EQ(fields["k1999"], "1999");

    // This text lacks a check mark too, yet the answer is -1: surplus start marks are reported
    // ahead of it.
    std::string starts;
    for (int i = 0; i < 3500; ++i) starts += "START ";
    EXPECT_EQ(CPubFun::ParsePackage(starts, fields, command), -1);
    // With no start mark the text gets past the -1 check, and the result shows that surplus end
    // marks are reported ahead of the missing check mark.
    std::string ends(20000, '=');
    for (int i = 0; i < 5000; ++i) ends += " END";
    EXPECT_EQ(CPubFun::ParsePackage(ends, fields, command), -2);
}

// Many keys: tags collide (there are 256) and the set of tags fills, which must change nothing
// in what is found, what is kept and what is refused.
TEST(FieldMap, FindsEveryKeyAmongManyAndKeepsTheFirstValue)
{
    std::vector<std::string> keys;
    // 7919 and 1000 have no common factor, so the 600 keys are all different although they come
    // out of order: k0, k919, k838 and so on. The list is complete before the map is filled, so no
    // growth of the vector moves a key's text while the map refers to it.
    for (int i = 0; i < 600; ++i) keys.push_back("k" + std::to_string(i * 7919 % 1000));
    const std::string first = "first";
    const std::string later = "later";
    FieldMap fields;
    for (const std::string& key : keys) EXPECT_TRUE(fields.try_emplace(key, first).second);
    for (const std::string& key : keys) {
        // A second insert must report false, return the existing entry and leave its value as it
        // was.
        auto [it, bAdded] = fields.try_emplace(key, later);
        EXPECT_FALSE(bAdded) << key;
        EXPECT_EQ(it->first, key);
        EXPECT_EQ(it->second, first);
    }
    EXPECT_EQ(fields.size(), keys.size());
    EXPECT_EQ(fields.begin()->first, keys.front());  // frame order
    for (const std::string& key : keys) EXPECT_EQ(fields.find(key)->first, key);
    // Near misses of stored keys: the empty key, a bare prefix, a number past the largest possible
    // 999, another letter case and an extra zero. find reports them with end(), at with an
    // exception.
    for (const char* absent : {"", "k", "k1000", "K0", "k00"}) {
        EXPECT_EQ(fields.find(absent), fields.end()) << absent;
        EXPECT_THROW(fields.at(absent), std::out_of_range) << absent;
    }
    // operator[] inserts a missing key with an empty value, which is why the size grows by one.
    EXPECT_EQ(fields["new"], "");
    EXPECT_EQ(fields.size(), keys.size() + 1);
    fields.clear();
    EXPECT_EQ(fields.find(keys.front()), fields.end());
}

// A map written out as a list depends on nothing its writer keeps: tables of expected items are
// built from temporaries and copied around.
TEST(FieldMap, ListKeepsItsOwnTextsForEveryCopy)
{
    auto build = [] {
        std::string key = "id";
        std::string value(40, 'v');  // past any string's inline buffer
        // The third entry repeats the first key and must be dropped, as in a parsed frame. Both
        // local strings are gone once the map is returned, so it cannot merely refer to them.
        return FieldMap{{key, value}, {key + "2", "w"}, {key, "dropped"}};
    };
    FieldMap copy;
    {
        FieldMap original = build();
        // The original is destroyed at the end of this block, so the copy must not depend on texts
        // that go away with it.
        copy = original;
    }
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.at("id"), std::string(40, 'v'));
    EXPECT_EQ(copy.at("id2"), "w");
    // The entries are listed in the opposite order on purpose: equality compares content, not
    // position.
    EXPECT_EQ(copy, (FieldMap{{"id2", "w"}, {"id", std::string(40, 'v')}}));
}

struct DeleteCase {
    const char* name;
    std::string text;
    std::string mark;
    // Counts removals, including those of marks that only formed when an earlier removal joined
    // the text around it.
    int removed;
    std::string rest;
};
PRINTS_AS_ITS_NAME(DeleteCase)

class FindAndDelSubStringTest : public testing::TestWithParam<DeleteCase> {};

TEST_P(FindAndDelSubStringTest, RemovesUntilNoneIsLeft)
{
    std::string text = GetParam().text;
    EXPECT_EQ(CPubFun::FindAndDelSubString(text, GetParam().mark), GetParam().removed);
    EXPECT_EQ(text, GetParam().rest);
}

// In JoinedTwice each removal creates the next mark: "  E E ENDNDND" becomes "  E ENDND", then "
// END", then a single blank, so the count is 3. OverlapTakesLeftmost removes the first "aba" and
// leaves "ba"; starting from the right would leave "ab". An empty mark matches at any position, so
// it has to be turned away or the search would never finish.
INSTANTIATE_TEST_SUITE_P(
    Texts, FindAndDelSubStringTest,
    testing::Values(DeleteCase{"Absent", "open io='5'", "START ", 0, "open io='5'"},
                    DeleteCase{"Several", "START a START b", "START ", 2, "a b"},
                    DeleteCase{"JoinedByRemoval", "xSTSTART ART y", "START ", 2, "xy"},
                    DeleteCase{"JoinedTwice", "  E E ENDNDND", " END", 3, " "},
                    DeleteCase{"OverlapTakesLeftmost", "ababa", "aba", 1, "ba"},
                    DeleteCase{"EmptyMark", "abc", "", 0, "abc"}),
    byName);

struct SplitCase {
    const char* name;
    std::string text;
    // A set of single characters, not one separator string; null is allowed and yields no pieces.
    const char* delimiters;
    std::vector<std::string> pieces;
};
PRINTS_AS_ITS_NAME(SplitCase)

class SplitStringTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringTest, CutsAtEveryDelimiter)
{
    // The old entry must vanish even when there is nothing to split, so the output is emptied in
    // the null and empty cases too.
    std::vector<std::string> pieces{"stale"};
    EXPECT_EQ(CPubFun::splitstring(GetParam().text, pieces, GetParam().delimiters),
              static_cast<int>(GetParam().pieces.size()));
    EXPECT_EQ(pieces, GetParam().pieces);
}

// Runs of delimiters yield no empty pieces: in "a, b,,c" both the comma with its blank and the
// double comma count as one cut. Text without a delimiter comes back whole as one piece.
INSTANTIATE_TEST_SUITE_P(
    Texts, SplitStringTest,
    testing::Values(SplitCase{"EmptyLinesSkipped", "a\n\nb\n", "\n", {"a", "b"}},
                    SplitCase{"NullDelimiters", "a\nb", nullptr, {}},
                    SplitCase{"EmptyText", "", "\n", {}},
                    SplitCase{"OnlyDelimiters", "\n\n", "\n", {}},
                    SplitCase{"NoDelimiter", "START PVC_get check='136' END", "\n",
                              {"START PVC_get check='136' END"}},
                    SplitCase{"EachCharacterOfTheSet", "a, b,,c", ", ", {"a", "b", "c"}}),
    byName);

// Connection threads split their reads at the same time.
TEST(SplitString, ConcurrentCallsKeepTheirOwnPlace)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run; the counter is shared by reference and is therefore atomic.
        threads.emplace_back([t, &wrong] {
            const std::string tag = std::to_string(t);
            const std::vector<std::string> expected{tag + "a", tag + "b", tag + "c", tag + "d"};
            const std::string text = tag + "a\n" + tag + "b\n\n" + tag + "c\n" + tag + "d";
            for (int i = 0; i < 2000; ++i) {
                std::vector<std::string> pieces;
                if (CPubFun::splitstring(text, pieces, "\n") != 4 || pieces != expected) ++wrong;
            }
        });
    }
    // Joining comes before the check, so the count is final and no thread outlives the counter it
    // refers to.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

struct TrimCase {
    const char* name;
    // True runs trim_left, false runs trim_right; the other side of the text has to stay as it is.
    bool left;
    std::string text;
    std::string trimmed;
};
PRINTS_AS_ITS_NAME(TrimCase)

class TrimTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, DropsWhiteSpaceOnOneSide)
{
    std::string text = GetParam().text;
    if (GetParam().left) {
        CPubFun::trim_left(text);
    } else {
        CPubFun::trim_right(text);
    }
    EXPECT_EQ(text, GetParam().trimmed);
}

// Text made up entirely of white space is left unchanged rather than emptied, on both sides, so a
// caller cannot take an empty result as the sign of a blank line. The byte 0xA0 is a no-break
// space in some character sets but must be kept here.
INSTANTIATE_TEST_SUITE_P(
    Texts, TrimTest,
    testing::Values(TrimCase{"LeftBlanks", true, "  a b ", "a b "},
                    TrimCase{"LeftEveryKindOfSpace", true, " \t\n\v\f\rx", "x"},
                    TrimCase{"LeftOnlyBlanksUnchanged", true, "   ", "   "},
                    TrimCase{"LeftEmpty", true, "", ""},
                    TrimCase{"LeftHighByteIsNotSpace", true, "\xa0x", "\xa0x"},
                    TrimCase{"RightBlanksAndNewline", false, "  a b \r\n", "  a b"},
                    TrimCase{"RightOnlyBlanksUnchanged", false, "   ", "   "},
                    TrimCase{"RightEmpty", false, "", ""}),
    byName);

struct HideCase {
    const char* name;
    std::string text;
    std::string shown;
};
PRINTS_AS_ITS_NAME(HideCase)

class HidePasswordTest : public testing::TestWithParam<HideCase> {};

TEST_P(HidePasswordTest, LeavesOutEverySecret)
{
    EXPECT_EQ(CPubFun::HidePassword(GetParam().text), GetParam().shown);
}

// The cut runs from just after "password=" to the next " check=", the next line break or the end
// of the text. A blank does not end it, since a secret may contain one; the price is that items
// between the password and the check value disappear as well, as user='u' does in ItemsAfterIt.
// Text after a line break is kept and searched again, so a later password is hidden too.
INSTANTIATE_TEST_SUITE_P(
    Texts, HidePasswordTest,
    testing::Values(
        HideCase{"InTheMiddle", "START login user='u' password='s3cret' check='2' END",
                 "START login user='u' password= check='2' END"},
        HideCase{"AtTheEnd", "login password='s3cret'", "login password="},
        HideCase{"Several", "password=a\nx password=b y", "password=\nx password="},
        HideCase{"BlankInTheValue", "login password='my secret' check='1' END",
                 "login password= check='1' END"},
        HideCase{"ItemsAfterIt", "login password='s' user='u' check='1' END",
                 "login password= check='1' END"},
        HideCase{"None", "START PVC_get check='136' END", "START PVC_get check='136' END"},
        HideCase{"NewlineRightAfter", "password=\nnext", "password=\nnext"},
        HideCase{"EndsAtTheMark", "login password=", "login password="}),
    byName);

TEST(Num2String, WritesPlainDecimal)
{
    std::string out;
    EXPECT_EQ(CPubFun::num2string(0, out), 0);
    EXPECT_EQ(out, "0");
    CPubFun::num2string(-270, out);
    EXPECT_EQ(out, "-270");
    CPubFun::num2string(INT_MAX, out);
    EXPECT_EQ(out, "2147483647");
    // INT_MIN has no positive counterpart in an int, so a conversion that first negates its
    // argument would overflow here.
    CPubFun::num2string(INT_MIN, out);
    EXPECT_EQ(out, "-2147483648");
}

}  // namespace

// Leading blanks are skipped, reading stops at the first character that does not fit, and text
// without a number gives 0.
TEST(ReadReal, ReadsAsAtofDoesInTheCLocale)
{
    EXPECT_EQ(CPubFun::ReadReal("12.5A"), 12.5);
    EXPECT_EQ(CPubFun::ReadReal("  0.52"), 0.52);
    EXPECT_EQ(CPubFun::ReadReal("-3"), -3.0);
    EXPECT_EQ(CPubFun::ReadReal("abc"), 0.0);
    EXPECT_EQ(CPubFun::ReadReal(""), 0.0);
    // A number too large for a double becomes infinity rather than an error, so a caller that
    // needs a finite value has to check for it.
    EXPECT_TRUE(std::isinf(CPubFun::ReadReal("1e400")));
    EXPECT_TRUE(std::isnan(CPubFun::ReadReal("nan")));
    // A value inside its frame is followed by its quote and more, never by a NUL.
    EXPECT_EQ(CPubFun::ReadReal(std::string_view("12.5", 2)), 12.0);
    // The view covers only "7"; reading on into the exponent would give 700000.
    EXPECT_EQ(CPubFun::ReadReal(std::string_view("7e5", 1)), 7.0);
}
