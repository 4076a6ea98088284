// Reassembly of frames that TCP delivers in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecvAssembler.h"

namespace {
const std::string sFrame = "START open io='5' check='106' END";

// Feeds the pieces in order and returns what each take handed on for dispatch, empty ones left
// out: a frame must come out whole in one of them.
std::vector<std::string> feed(CRecvAssembler& assembler, const std::vector<std::string>& pieces)
{
    std::vector<std::string> out;
    for (const std::string& piece : pieces) {
        std::string text = assembler.take(piece);
        if (!text.empty()) out.push_back(text);
    }
    return out;
}
}  // namespace

TEST(RecvAssembler, FrameSplitAtEveryPositionComesOutWhole)
{
    std::string text = sFrame + "\n";
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        CRecvAssembler assembler(10240);
        auto out = feed(assembler, {text.substr(0, cut), text.substr(cut)});
        // A cut right before the line feed hands the ended frame on at once, then the line feed.
        auto expected = cut == sFrame.size() ? std::vector<std::string>{sFrame, "\n"}
                                             : std::vector<std::string>{text};
        EXPECT_EQ(out, expected) << "cut at " << cut;
        EXPECT_TRUE(assembler.pending().empty());
    }
}

TEST(RecvAssembler, FrameByteByByteComesOutWhole)
{
    CRecvAssembler assembler(10240);
    std::string text = sFrame + "\n";
    std::vector<std::string> bytes;
    for (char c : text) bytes.emplace_back(1, c);
    EXPECT_EQ(feed(assembler, bytes), (std::vector<std::string>{sFrame, "\n"}));
}

TEST(RecvAssembler, CompleteLinesPassAtOnceAndOnlyTheBegunTailWaits)
{
    CRecvAssembler assembler(10240);
    EXPECT_EQ(assembler.take(sFrame + "\nSTART PVC"), sFrame + "\n");
    EXPECT_EQ(assembler.pending(), "START PVC");
    EXPECT_EQ(assembler.take("_get check='136' END\n"), "START PVC_get check='136' END\n");
}

TEST(RecvAssembler, TextThatBeganNoFrameIsNotHeld)
{
    CRecvAssembler assembler(10240);
    EXPECT_EQ(assembler.take("garbage"), "garbage");
    EXPECT_EQ(assembler.take(sFrame), sFrame);  // ended frame without line end
    EXPECT_TRUE(assembler.pending().empty());
}

TEST(RecvAssembler, PieceBeyondTheLimitIsDropped)
{
    CRecvAssembler assembler(16);
    EXPECT_EQ(assembler.take("START 0123456789abcdef"), "");
    EXPECT_TRUE(assembler.pending().empty());
    EXPECT_EQ(assembler.take(sFrame + "\n"), sFrame + "\n");
}
