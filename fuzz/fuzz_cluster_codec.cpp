// What anyone on the NATS bus can send a node: every reader of the bus codec over any bytes,
// the first byte choosing the reader. None may throw (libFuzzer reports it as a crash); what
// one takes, a node writes out on one line and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BusCodec.h"
#include "ClusterJson.h"
#include "CommandCodec.h"
#include "JobRecord.h"
#include "NodeLiveness.h"
#include "OwnerDirectory.h"

using namespace pdulinkd;

namespace {
void require(bool condition)
{
    if (!condition) std::abort();
}

// A value this node renders (an event for the browsers, a job it runs) is one line of JSON
// that its own reader takes again as it was.
void requireRendersBack(const Json::Value& value)
{
    const std::string text = CClusterJson::write(value);
    require(text.find('\n') == std::string::npos && text.find('\r') == std::string::npos);
    // A number may come out longer than it went in ("1e5" is 100000.0): past the size, the
    // text is not read again.
    if (text.size() > CClusterJson::maxSize(EBusKind::event)) return;
    SBusRead<Json::Value> again = CClusterJson::read(EBusKind::event, text);
    require(again && CClusterJson::write(*again.value) == text);
}

const char* const kEventKinds[] = {"presence", "outlets", "telemetry", "warning", "job"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const unsigned choice = data[0] % 12u;
    switch (choice) {
    case 0:
        if (auto c = CBusCodec::readCommand(text))
            require(CBusCodec::readCommand(CCommandCodec::request(*c.value)).value.has_value());
        break;
    case 1:
        if (auto r = CBusCodec::readReply(text))
            require(CBusCodec::readReply(CCommandCodec::result(*r.value)).value->message ==
                    r.value->message);
        break;
    case 2:
        if (auto o = CBusCodec::readOwner("dev-1", text, 1)) requireRendersBack(o.value->m_info);
        break;
    case 3: CBusCodec::readNode("b", text); break;
    case 4:
        if (auto j = CBusCodec::readJob("j-1", text)) {
            requireRendersBack(*j.value);
            if (auto job = CJobRecord::fromBucket(*j.value)) requireRendersBack(job->toJson());
        }
        break;
    case 5:
        if (auto a = CBusCodec::readAudit(text)) requireRendersBack(*a.value);
        break;
    case 6: CBusCodec::readIdempotency(text); break;
    default:
        if (auto e = CBusCodec::readEvent(kEventKinds[choice - 7], "dev-1", text))
            requireRendersBack(*e.value);
        break;
    }
    return 0;
}
