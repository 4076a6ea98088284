// The device command as it crosses to the holding node: it carries what is left of its
// deadline, its result whether it was sent; a message without either is not taken.
#include <gtest/gtest.h>

#include "BusCodec.h"
#include "CommandCodec.h"

using namespace pdulinkd;

namespace {

// Holds the writer and the reader of the bus texts to one format. Each request row is a JSON text
// that CBusCodec reads; what it yields is compared with the row, written again by CCommandCodec
// and read a second time. A command result makes the same round trip with its sent flag off and
// on. The texts pass straight from writer to reader, so no node or bus is needed.
struct SRequestCase {
    const char* name;
    const char* text;
    bool taken;
    SRemoteCommand::EOp op;
    int mask;
    int leftMs;
};

// gtest finds this overload by argument-dependent lookup and prints the row's name on a failure,
// not the bytes of the struct.
void PrintTo(const SRequestCase& c, std::ostream* out) { *out << c.name; }

class CommandRequest : public ::testing::TestWithParam<SRequestCase> {};

TEST_P(CommandRequest, IsReadStrictlyWithItsDeadline)
{
    const SRequestCase& c = GetParam();
    std::optional<SRemoteCommand> command = CBusCodec::readCommand(c.text).value;
    ASSERT_EQ(command.has_value(), c.taken) << c.text;
    // Refused rows end here, so their op, mask and leftMs are fillers that nothing compares.
    if (!command) return;
    EXPECT_EQ(command->op, c.op);
    EXPECT_EQ(command->mask, c.mask);
    EXPECT_EQ(command->leftMs, c.leftMs);
    // What one node writes, the other reads back alike.
    std::optional<SRemoteCommand> again =
        CBusCodec::readCommand(CCommandCodec::request(*command)).value;
    ASSERT_TRUE(again);
    EXPECT_EQ(again->op, c.op);
    EXPECT_EQ(again->mask, c.mask);
    // The table has no column for "on", so the second reading is held to the first.
    EXPECT_EQ(again->on, command->on);
    EXPECT_EQ(again->leftMs, c.leftMs);
}

using EOp = SRemoteCommand::EOp;
// The edges: left_ms 0 is still taken while -1 is refused, and the string "5" does not pass for a
// number. A switch with mask 0 is refused, yet telemetry and disconnect carry no mask and read as
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandRequest,
    ::testing::Values(
        SRequestCase{"Switch", R"({"op":"switch","mask":5,"on":true,"left_ms":3990})", true,
                     EOp::switchOutlets, 5, 3990},
        SRequestCase{"Telemetry", R"({"op":"telemetry","left_ms":0})", true, EOp::telemetry,
                     0, 0},
        SRequestCase{"Disconnect", R"({"op":"disconnect","left_ms":101990})", true,
                     EOp::disconnect, 0, 101990},
        SRequestCase{"NoDeadline", R"({"op":"switch","mask":5,"on":true})", false,
                     EOp::switchOutlets, 0, 0},
        SRequestCase{"DeadlinePassed", R"({"op":"telemetry","left_ms":-1})", false,
                     EOp::telemetry, 0, 0},
        SRequestCase{"DeadlineNotANumber", R"({"op":"telemetry","left_ms":"5"})", false,
                     EOp::telemetry, 0, 0},
        SRequestCase{"NoOutlets", R"({"op":"switch","mask":0,"on":true,"left_ms":10})", false,
                     EOp::switchOutlets, 0, 0}),
    [](const ::testing::TestParamInfo<SRequestCase>& p) { return std::string(p.param.name); });

TEST(CommandResult, CarriesWhetherItWasSent)
{
    for (bool sent : {false, true}) {
        SCommandResult r{SCommandResult::EKind::timeout, -8, "late", sent};
        SBusRead<SCommandResult> back = CBusCodec::readReply(CCommandCodec::result(r));
        ASSERT_TRUE(back);
        EXPECT_EQ(back.value->kind, SCommandResult::EKind::timeout);
        EXPECT_EQ(back.value->code, -8);
        EXPECT_EQ(back.value->message, "late");
        EXPECT_EQ(back.value->sent, sent);
    }
    // An answer without "sent" is not read.
    SBusRead<SCommandResult> unread =
        CBusCodec::readReply(R"({"kind":"timeout","code":-8,"message":"late"})");
    EXPECT_FALSE(unread);
    EXPECT_EQ(unread.reason, EBusReject::bad_shape);
}

}  // namespace
