// What comes in from NATS is untrusted: every reader of the bus codec, over hostile text,
// refuses it with its reason and never throws; what a node writes, another reads back; an
// event is rendered again by the reader, so no line feed of the sender's reaches a client.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "BusCodec.h"
#include "BusRejects.h"
#include "CallbackGuard.h"
#include "ClusterJson.h"
#include "JobRecord.h"
#include "NodeLiveness.h"
#include "OwnerDirectory.h"
#include "RateBound.h"
#include "SubjectToken.h"

using namespace pdulinkd;

namespace {

// Every reader, as one function of the text: its refusal, or nothing when it took the text.
using Reader = std::function<std::optional<EBusReject>(const std::string&)>;

// Reduces a read of any value type to what Reader returns: nothing when the text was taken, else
// the refusal. A later comparison with an EBusReject therefore also fails when the reader took the
// text.
template <class T>
std::optional<EBusReject> reason(const SBusRead<T>& read)
{
    if (read) return std::nullopt;
    return read.reason;
}

// One row of the reader table. The name marks failure messages and is the key WrongShape looks a
// reader up by; the kind lets a text be sized to that reader's limit.
struct SReader {
    const char* name;
    EBusKind kind;
    Reader read;
};

// Built at the first call and then shared by the tests. The keys bound here ("dev-1", "b", "j-1")
// belong to the cases: a text in WrongShape that names another device, node or job is refused
// because it differs from them.
const std::vector<SReader>& readers()
{
    static const std::vector<SReader> all = {
        {"command", EBusKind::command,
         [](const std::string& t) { return reason(CBusCodec::readCommand(t)); }},
        {"reply", EBusKind::reply,
         [](const std::string& t) { return reason(CBusCodec::readReply(t)); }},
        {"presence", EBusKind::event,
         [](const std::string& t) {
             // Presence and telemetry share EBusKind::event, and so one size limit, but their
             // bodies are checked differently, so each has its own row.
             return reason(CBusCodec::readEvent("presence", "dev-1", t));
         }},
        {"telemetry", EBusKind::event,
         [](const std::string& t) {
             return reason(CBusCodec::readEvent("telemetry", "dev-1", t));
         }},
        {"owner", EBusKind::owner,
         [](const std::string& t) { return reason(CBusCodec::readOwner("dev-1", t, 7)); }},
        {"node", EBusKind::node,
         [](const std::string& t) { return reason(CBusCodec::readNode("b", t)); }},
        {"job", EBusKind::job,
         [](const std::string& t) { return reason(CBusCodec::readJob("j-1", t)); }},
        {"audit", EBusKind::audit,
         [](const std::string& t) { return reason(CBusCodec::readAudit(t)); }},
        {"idempotency", EBusKind::idempotency,
         [](const std::string& t) { return reason(CBusCodec::readIdempotency(t)); }},
    };
    return all;
}

// A hostile text for every reader, and the reason each refuses it with; sized by the reader's
// kind where the size decides.
using Text = std::function<std::string(EBusKind)>;

// The text is a function, not a string, because the size limit differs by kind: the same case may
// need a different length for each reader.
struct SHostile {
    const char* name;
    Text text;
    EBusReject expected;
};

// The same text for every kind. The lambda holds its own copy, so the text outlives the argument
// it came from.
Text fixed(std::string text)
{
    return [text](EBusKind) { return text; };
}

// For text holding a NUL, where the one-argument form would stop. NulAfter passes 8: the seven
// characters of {"a":1} and the NUL after them.
Text fixed(const char* text, std::size_t size)
{
    return fixed(std::string(text, size));
}

// googletest finds this by argument lookup and prints the case's name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const SHostile& c, std::ostream* out) { *out << c.name; }

// The object is the first level and arrays make up the rest: nested(3) is {"a":[[]]}. The depth
// must be at least 2, since 1 leaves the member without a value and 0 turns the count into a huge
// size.
std::string nested(int depth)
{
    return "{\"a\":" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
}

// 5,000 of them where the kind's size allows, else one past the depth.
std::string brackets(EBusKind kind)
{
    // A text over the kind's size would be refused as too_large before its depth counted, hence
    // the shorter form. The brackets are never closed, so the case also requires too_deep to win
    // over not_json.
    std::size_t n = CClusterJson::maxSize(kind) >= 5000 ? 5000 : CClusterJson::kMaxDepth + 1;
    return std::string(n, '[');
}

// Depth through objects alone, around a number that adds no level: deepObjects(2) is
// {"a":{"a":1}}.
std::string deepObjects(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(static_cast<std::size_t>(depth), '}');
}

class HostileInput : public ::testing::TestWithParam<SHostile> {};

// Each case is one test that runs through the whole reader table. An ASSERT ends the case at the
// first reader that throws or takes the text; a wrong reason is only noted, and the loop goes on
// to the next reader.
TEST_P(HostileInput, IsRefusedByEveryReaderWithItsReason)
{
    const SHostile& c = GetParam();
    for (const SReader& r : readers()) {
        // Made anew for each reader, since its length may depend on the kind.
        std::string text = c.text(r.kind);
        std::optional<EBusReject> got;
        ASSERT_NO_THROW(got = r.read(text)) << r.name;
        ASSERT_TRUE(got.has_value()) << r.name << " took it";
        // Names are compared instead of enum values so that a failure shows the reason in words;
        // the std::string on one side makes it a comparison of characters.
        EXPECT_EQ(busRejectName(*got), std::string(busRejectName(c.expected))) << r.name;
    }
}

// The lambda at the end makes the case's name part of the test's name, so googletest needs names
// that are unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileInput,
    ::testing::Values(
        // The text that ended every node: jsoncpp's own depth limit throws.
        SHostile{"FiveThousandBrackets", brackets, EBusReject::too_deep},
        SHostile{"DeepInsideAnObject", [](EBusKind) { return nested(CClusterJson::kMaxDepth + 1); },
                 EBusReject::too_deep},
        SHostile{"DeepObjects", [](EBusKind) { return deepObjects(CClusterJson::kMaxDepth + 1); },
                 EBusReject::too_deep},
        SHostile{"OneOverTheSize", [](EBusKind k) {
                     // The x's alone fill the limit and the frame {"a":""} adds 8 characters, so
                     // the text is 8 over. It is well-formed JSON, which leaves its size as the
                     // first ground for refusal.
                     return "{\"a\":\"" + std::string(CClusterJson::maxSize(k), 'x') + "\"}";
                 }, EBusReject::too_large},
        SHostile{"Empty", fixed(""), EBusReject::not_json},
        SHostile{"Unclosed", fixed("{\"op\":"), EBusReject::not_json},
        SHostile{"AnArray", fixed("[]"), EBusReject::not_json},
        SHostile{"AString", fixed("\"x\""), EBusReject::not_json},
        SHostile{"TextAfter", fixed("{} {}"), EBusReject::not_json},
        SHostile{"DuplicateMember", fixed("{\"a\":1,\"a\":2}"), EBusReject::not_json},
        SHostile{"Comment", fixed("{/* x */}"), EBusReject::not_json},
        SHostile{"AnswerNotJson", [](EBusKind k) {
                     // An idempotency record carries its answer as JSON text inside "body". Here
                     // the record itself parses and the inner text x does not, which must give the
                     // same reason as a bare x gives the other readers.
                     return k == EBusKind::idempotency ? std::string(R"({"status":200,"body":"x"})")
                                                       : std::string("x");
                 }, EBusReject::not_json},
        SHostile{"NaN", fixed("{\"a\":NaN}"), EBusReject::not_json},
        SHostile{"NulAfter", fixed("{\"a\":1}\0", 8), EBusReject::not_json},
        SHostile{"LineFeedInAString", fixed("{\"a\":\"\n\"}"), EBusReject::not_json},
        SHostile{"ByteNotUtf8", fixed("{\"a\":\"\xff\"}"), EBusReject::not_utf8},
        SHostile{"Overlong", fixed("{\"a\":\"\xc0\xaf\"}"), EBusReject::not_utf8},
        SHostile{"EncodedSurrogate", fixed("{\"a\":\"\xed\xa0\x80\"}"), EBusReject::not_utf8},
        SHostile{"EscapedLoneSurrogate", fixed("{\"a\":\"\\udc00\"}"), EBusReject::not_utf8},
        SHostile{"MemberNameNotUtf8", fixed("{\"\xfe\":1}"), EBusReject::not_utf8},
        SHostile{"EmptyObject", fixed("{}"), EBusReject::bad_shape}),
    [](const ::testing::TestParamInfo<SHostile>& p) { return std::string(p.param.name); });

TEST(BusCodec, NestingToTheLimitIsReadAndRefusedForItsShapeOnly)
{
    // A text at exactly the limit must pass the depth check and fail later, because {"a":[...]}
    // lacks the members of any record. This pins the limit from below, as the cases with kMaxDepth
    // + 1 do from above.
    for (const SReader& r : readers())
        EXPECT_EQ(r.read(nested(CClusterJson::kMaxDepth)), EBusReject::bad_shape) << r.name;
    // A number past a double's range is no number of any record.
    EXPECT_FALSE(CBusCodec::readCommand(R"({"op":"switch","mask":1e400,"on":true,"left_ms":1})"));
    // Brackets inside strings are text, not nesting.
    SBusRead<Json::Value> read =
        CClusterJson::read(EBusKind::event, "{\"a\":\"" + std::string(5000, '[') + "\"}");
    // Read through CClusterJson and not through a record reader, which would refuse this object
    // for its shape and hide whether the 5,000 brackets had been counted as depth.
    EXPECT_TRUE(read);
}

// Well-formed JSON of the wrong shape, per reader: each is refused as bad_shape.
struct SShape {
    const char* name;
    // Must equal the name of a row in readers(); the text is tried on that reader alone.
    const char* reader;
    std::string text;
};

void PrintTo(const SShape& c, std::ostream* out) { *out << c.name; }

class WrongShape : public ::testing::TestWithParam<SShape> {};

// Finds the one reader the case names, tries the text on it and returns.
TEST_P(WrongShape, IsRefused)
{
    const SShape& c = GetParam();
    for (const SReader& r : readers()) {
        if (std::string(r.name) != c.reader) continue;
        std::optional<EBusReject> got;
        ASSERT_NO_THROW(got = r.read(c.text));
        // The optional is compared whole, so a reader that took the text fails here too.
        EXPECT_EQ(got, EBusReject::bad_shape) << c.text;
        return;
    }
    // Reached only when no row has the name. Without it a misspelt reader in a case would pass
    // with nothing tested.
    FAIL() << "no reader " << c.reader;
}

// Values sit just past what a reader takes: mask 256 needs a ninth bit, 1e10 is over the
// 2147483647 of a 32-bit int, and outlet 9 follows the 8 that is accepted further down. The last
// case is decoded twice: the record's body becomes text that still has \r\n as escapes, and only
// reading that text turns them into a real line break in the location.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongShape,
    ::testing::Values(
        SShape{"CommandOpNotText", "command", R"({"op":5,"left_ms":10})"},
        SShape{"CommandUnknownOp", "command", R"({"op":"purge","left_ms":10})"},
        SShape{"CommandMaskPastEight", "command",
               R"({"op":"switch","mask":256,"on":true,"left_ms":10})"},
        SShape{"CommandMaskAReal", "command",
               R"({"op":"switch","mask":1e300,"on":true,"left_ms":10})"},
        SShape{"CommandDeadlinePastInt", "command", R"({"op":"telemetry","left_ms":1e10})"},
        SShape{"CommandOnNotBool", "command", R"({"op":"switch","mask":1,"on":1,"left_ms":10})"},
        SShape{"ReplyUnknownKind", "reply", R"({"kind":"great","code":0,"sent":true})"},
        SShape{"ReplyMessageAnObject", "reply",
               R"({"kind":"ok","code":0,"sent":true,"message":{"a":1}})"},
        SShape{"PresenceOfAnotherDevice", "presence", R"({"id":"dev-2","online":true})"},
        SShape{"PresenceOnlineAText", "presence", R"({"id":"dev-1","online":"yes"})"},
        SShape{"PresenceIpAnArray", "presence", R"({"id":"dev-1","online":true,"ip":[1]})"},
        SShape{"PresenceBadNode", "presence", R"({"id":"dev-1","online":true,"node":""})"},
        SShape{"TelemetryNotAnObject", "telemetry", R"({"id":"dev-1","telemetry":5})"},
        SShape{"OwnerNodeAnArray", "owner", R"({"node":["a"],"online":true})"},
        SShape{"OwnerNodeWithControl", "owner", "{\"node\":\"a\\u0001\",\"online\":true}"},
        SShape{"OwnerInfoAText", "owner", R"({"node":"a","online":true,"info":"x"})"},
        SShape{"OwnerReasonANumber", "owner", R"({"node":"a","online":false,"reason":1})"},
        SShape{"NodeOfAnotherKey", "node", R"({"node":"c","http":[]})"},
        SShape{"NodeHttpAnObject", "node", R"({"node":"b","http":{}})"},
        SShape{"NodeAddressWithLineFeed", "node",
               "{\"node\":\"b\",\"http\":[\"10.0.0.1:80\\n10.6.6.6:80\"]}"},
        SShape{"NodeStartedAText", "node", R"({"node":"b","http":[],"started":"1"})"},
        SShape{"JobOfAnotherKey", "job",
               R"({"id":"j-2","device":"dev-1","node":"a","state":"running"})"},
        SShape{"JobUnknownState", "job",
               R"({"id":"j-1","device":"dev-1","node":"a","state":"sleeping"})"},
        SShape{"JobDeviceANumber", "job", R"({"id":"j-1","device":1,"node":"a","state":"done"})"},
        SShape{"AuditOutletNine", "audit",
               R"({"time":1,"by":"x","device":"dev-1","outlets":[9],"action":"on",)"
               R"("result":"ok","node":"a"})"},
        SShape{"AuditWithoutNode", "audit",
               R"({"time":1,"by":"x","device":"dev-1","outlets":[1],"action":"on","result":"ok"})"},
        SShape{"IdempotencyStatusOutOfRange", "idempotency", R"({"status":42,"body":"{}"})"},
        SShape{"IdempotencyAnswerWithoutBody", "idempotency", R"({"status":200,"body":"{}"})"},
        SShape{"IdempotencyLocationWithLineFeed", "idempotency",
               R"({"status":202,)"
               R"("body":"{\"body\":\"\",\"location\":\"/a\\r\\nSet-Cookie: x\"}"})"}),
    [](const ::testing::TestParamInfo<SShape>& p) { return std::string(p.param.name); });

// The accepting side of the refusals above: a reader that refused everything would pass those
// cases and fail here.
TEST(BusCodec, WhatANodeWritesAnotherReadsBack)
{
    SBusRead<SRemoteCommand> command =
        CBusCodec::readCommand(R"({"op":"switch","mask":5,"on":true,"left_ms":3990})");
    ASSERT_TRUE(command);
    EXPECT_EQ(command.value->mask, 5);

    // The key arrives as a subject token, rack=207=2Ea, and the record must hold the decoded
    // device name. The 42 passed beside the text comes back as the epoch. In info, "extra" is
    // dropped as unknown and "type" because it is a number.
    SBusRead<COwnerRecord> owner = CBusCodec::readOwner(
        CSubjectToken::Encode("rack 7.a"),
        R"({"node":"b","online":true,"info":{"ip":"10.0.0.7","since":5.5,"extra":[1],"type":7}})",
        42);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner.value->m_sDevice, "rack 7.a");
    EXPECT_EQ(owner.value->m_nEpoch, 42u);
    // The device's entry keeps what a listing shows, each of its type, and nothing else.
    EXPECT_EQ(CClusterJson::write(owner.value->m_info), R"({"ip":"10.0.0.7","since":5.5})");

    SBusRead<CNodeInfo> node =
        CBusCodec::readNode("b", R"({"node":"b","site":"hq","http":["127.0.0.1:8082"],)"
                                 R"("started":9})");
    ASSERT_TRUE(node);
    EXPECT_EQ(node.value->m_http, std::vector<std::string>{"127.0.0.1:8082"});
    EXPECT_EQ(node.value->m_nStartedS, 9);

    // A record still under way has neither status nor body, and must be read all the same.
    SBusRead<SIdempotentRecord> pending = CBusCodec::readIdempotency(R"({"pending":true})");
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending.value->pending);
    // The body is JSON text within JSON; the reader unpacks it, so the location is a field of its
    // own in the result.
    SBusRead<SIdempotentRecord> done = CBusCodec::readIdempotency(
        R"({"status":202,"body":"{\"body\":\"{}\",\"location\":\"/api/v1/jobs/j-1\"}"})");
    ASSERT_TRUE(done);
    EXPECT_EQ(done.value->status, 202);
    EXPECT_EQ(done.value->location, "/api/v1/jobs/j-1");

    SBusRead<Json::Value> audit = CBusCodec::readAudit(
        R"({"time":1.5,"by":"ops","device":"dev-1","outlets":[1,8],"action":"cycle",)"
        R"("job":"j-1","result":"accepted","node":"a"})");
    ASSERT_TRUE(audit);
    EXPECT_EQ((*audit.value)["job"], "j-1");
}

// Two steps are tested together: readJob takes the record from the bucket, then fromBucket turns
// it into a job. readJob lets odd "mask" and "steps" through, so fromBucket has to cope with them.
TEST(BusCodec, AJobRecordOfAnyShapeNeverThrowsWhereItIsRun)
{
    // In turn: a step that is a number, steps as an object, a negative mask with an empty step,
    // and a step whose members have the wrong types.
    const char* const records[] = {
        R"({"id":"j-1","device":"dev-1","node":"a","state":"running","mask":1,"steps":[1]})",
        R"({"id":"j-1","device":"dev-1","node":"a","state":"running","mask":1,"steps":{"a":{}}})",
        R"({"id":"j-1","device":"dev-1","node":"a","state":"running","mask":-1,"steps":[{}]})",
        R"({"id":"j-1","device":"dev-1","node":"a","state":"running","mask":1,
            "steps":[{"action":"on","at":"x","state":[],"error":{}}]})"};
    for (const char* text : records) {
        SBusRead<Json::Value> read = CBusCodec::readJob("j-1", text);
        // The next step dereferences the value, so the read must have succeeded first.
        ASSERT_TRUE(read) << text;
        std::optional<SJob> job;
        // Only the absence of a throw is required; whether a job comes out of such a record is
        // left open.
        ASSERT_NO_THROW(job = CJobRecord::fromBucket(*read.value)) << text;
    }
    // The counterpart with a proper step: a fromBucket that returned nothing for every record
    // would pass the loop above but fail here.
    SBusRead<Json::Value> read = CBusCodec::readJob(
        "j-1", R"({"id":"j-1","device":"dev-1","node":"a","state":"running","mask":1,
                   "steps":[{"action":"on","at":5,"state":"pending"}]})");
    ASSERT_TRUE(read);
    std::optional<SJob> job = CJobRecord::fromBucket(*read.value);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->steps.size(), 1u);
}

// The forged event that injected SSE lines: its members come back rendered by this node, on
// one line, with what it added dropped.
TEST(BusCodec, AnEventIsRenderedAgainOnOneLineWithItsKnownMembersOnly)
{
    // Two sorts of line break: raw ones between members, which JSON allows as white space, and
    // escaped ones inside "reason". A raw one inside a string is refused instead, as
    // LineFeedInAString shows.
    const std::string text =
        "{\n\"id\":\"dev-1\",\r\n\"online\":true,\"reason\":\"closed\\n\\nevent: job\\nid: 9\","
        "\"injected\":\"\\ndata: x\"}";
    SBusRead<Json::Value> read = CBusCodec::readEvent("presence", "dev-1", text);
    ASSERT_TRUE(read) << busRejectName(read.reason);
    // Writing the parsed value drops the white space between members and escapes the breaks within
    // strings, so each \n in the expected text below is a backslash and an n.
    const std::string rendered = CClusterJson::write(*read.value);
    EXPECT_EQ(rendered.find('\n'), std::string::npos) << rendered;
    EXPECT_EQ(rendered.find('\r'), std::string::npos) << rendered;
    EXPECT_EQ(rendered, R"({"id":"dev-1","online":true,"reason":"closed\n\nevent: job\nid: 9"})");
    // Only the API's kinds are events.
    EXPECT_EQ(CBusCodec::readEvent("event: x", "dev-1", R"({"id":"dev-1"})").reason,
              EBusReject::bad_shape);
    // Audit records have a reader of their own; as an event kind the name is refused.
    EXPECT_FALSE(CBusCodec::readEvent("audit", "dev-1", R"({"id":"dev-1"})"));
}

TEST(BusRejects, CountsEveryRefusalAndRendersEveryLabelPair)
{
    CBusRejects rejects;
    // The same kind, reason and subject each time: repeats must add up, not collapse into one.
    for (int i = 0; i < 25; ++i)
        rejects.note(EBusKind::owner, EBusReject::too_deep, "$KV.pdu-owner.x");
    EXPECT_EQ(rejects.count(EBusKind::owner, EBusReject::too_deep), 25u);
    std::string out;
    rejects.render(out);
    EXPECT_NE(out.find("# TYPE pdulinkd_bus_rejected_total counter\n"), std::string::npos);
    const std::string family = "pdulinkd_bus_rejected_total";
    EXPECT_NE(out.find(family + R"({subject_kind="owner",reason="too_deep"} 25)" + "\n"),
              std::string::npos)
        << out;
    // A pair that was never noted is still rendered, with 0, so its series exists before the first
    // refusal.
    EXPECT_NE(out.find(family + R"({subject_kind="idempotency",reason="bad_shape"} 0)" + "\n"),
              std::string::npos);
    std::size_t lines = 0;
    for (char c : out) lines += c == '\n';
    // Two heading lines, one of them the TYPE line matched above, then one line for each pair of
    // kind and reason.
    EXPECT_EQ(lines, 2 + kBusKinds * kBusRejects);
}

TEST(RateBound, ABurstThenOneASecondWithWhatWasLeftOut)
{
    // A burst of 10, then one more each second. Times are passed in as seconds, so the test needs
    // no waiting.
    CRateBound bound(10, 1);
    // Starts at a value admit() would not give here, so the zeros below show that it was written.
    std::uint64_t suppressed = 99;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(bound.admit(100.0, suppressed));
        EXPECT_EQ(suppressed, 0u);
    }
    // The burst was spent at 100.0, and by 100.1 only a tenth of an admission has come back.
    for (int i = 0; i < 990; ++i) ASSERT_FALSE(bound.admit(100.1, suppressed));
    ASSERT_FALSE(bound.admit(100.9, suppressed));
    // 1.1 seconds after the burst one whole admission is back. It reports the 990 refusals at
    // 100.1 and the one at 100.9, 991 together, and leaves too little for the call at 101.2.
    ASSERT_TRUE(bound.admit(101.1, suppressed));
    EXPECT_EQ(suppressed, 991u);
    ASSERT_FALSE(bound.admit(101.2, suppressed));
    // A clock that goes back refills nothing.
    ASSERT_FALSE(bound.admit(50.0, suppressed));
    // A long quiet refills the burst, no more.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(bound.admit(1000.0, suppressed));
    // About 899 seconds passed since the last admission, yet only the ten of the burst were given;
    // the eleventh at the same instant is refused.
    EXPECT_FALSE(bound.admit(1000.0, suppressed));
}

TEST(CallbackGuard, NothingThrownLeavesIt)
{
    // Shows that the handler was really entered: a guard that never called it would let nothing
    // out either.
    bool bRan = false;
    CCallbackGuard::run("test", [&] {
        bRan = true;
        throw std::runtime_error("from a handler");
    });
    // An int does not derive from std::exception, so a guard that caught only that type would let
    // this one through and fail the test.
    CCallbackGuard::run("test", [] { throw 5; });
    EXPECT_TRUE(bRan);
}

}  // namespace
