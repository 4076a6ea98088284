// The daemon's log lines: fields a site can filter on, whatever bytes a value carries.
#include <gtest/gtest.h>

#include "LogEvent.h"

using namespace pdulinkd;

// Pins the text of a log line: level and event first, then each added field as key=value, quoted
// and escaped when a bare word would not do, so that a line stays one line and splits the same way
// for any value.
TEST(LogEvent, ValuesAreBareWordsOrQuotedSoNoValueBreaksTheLine)
{
    struct SCase {
        std::string value;
        std::string written;
    };
    // The value with a zero byte passes its length, 7, because a string built from the bare
    // literal would end at that byte. UTF-8 bytes stay as they are inside the quotes.
    const SCase cases[] = {
        {"dev-0001", "dev-0001"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"a=b", "\"a=b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"line\nevent=forged", "\"line\\nevent=forged\""},
        {std::string("nul\0cr\r", 7), "\"nul\\x00cr\\x0d\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const SCase& c : cases) {
        std::string text = CLogEvent(ELogLevel::info, "t").add("v", c.value).text();
        EXPECT_EQ(text, "level=info event=t v=" + c.written) << c.value;
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

TEST(LogEvent, LevelAndEventComeFirstThenFieldsInOrder)
{
    std::string text = CLogEvent(ELogLevel::warning, "max_connections_clamped")
                           .add("asked", 100000)
                           .add("allowed", 960)
                           .add("share", 0.25)
                           .add("tls", false)
                           .text();
    EXPECT_EQ(text,
              "level=warning event=max_connections_clamped asked=100000 allowed=960 share=0.25 "
              "tls=false");
}
