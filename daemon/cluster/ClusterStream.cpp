/*
 * Creates and reads the site's JetStream stream through the link's JetStream context. Ensure has
 * to succeed on some node before the readers can find the stream, and the calls agree on it
 * because each derives its name from the site through Name. Read walks a subject from its oldest
 * message, while ReadLast fetches the stream's last sequence and calls readFrom with ever earlier
 * starts. Library objects are released by hand after their contents are copied out.
 */
#include "ClusterStream.h"

#include <nats/nats.h>

#include <chrono>
#include <thread>

#include "NatsError.h"
#include "NatsLink.h"
#include "SubjectToken.h"

namespace pdulinkd {

namespace {
constexpr int64_t kNsPerDay = 24LL * 3600 * 1000 * 1000 * 1000;
// Two minutes in nanoseconds: JetStream drops a message that repeats a message ID seen within this
// window, so a resend after a lost acknowledgement is stored once.
constexpr int64_t kDuplicateWindowNs = 120LL * 1000 * 1000 * 1000;
}  // namespace

std::string CClusterStream::Name(const std::string& sSite)
{
    return "PDU_" + CSubjectToken::Encode(sSite);
}

void CClusterStream::Ensure(CNatsLink& link, const std::string& sSite, int nReplicas,
                            int nReadyMs)
{
    const std::string sName = Name(sSite);
    // The wildcard stands for the device token. Telemetry and job events have no subject in the
    // list, so this stream does not store them.
    const std::string sPrefix = "pdu." + CSubjectToken::Encode(sSite) + ".*.";
    std::vector<std::string> subjects;
    for (const char* kind : {"presence", "outlets", "warning", "audit"})
        subjects.push_back(sPrefix + kind);
    // The pointers are taken only once subjects is complete: a later push_back could move the
    // strings and leave them dangling. Both vectors must live as long as cfg is used.
    std::vector<const char*> pointers;
    for (const std::string& s : subjects) pointers.push_back(s.c_str());
    jsStreamConfig cfg;
    jsStreamConfig_Init(&cfg);
    cfg.Name = sName.c_str();
    cfg.Subjects = pointers.data();
    cfg.SubjectsLen = static_cast<int>(pointers.size());
    cfg.Storage = js_FileStorage;
    cfg.Replicas = nReplicas;
    cfg.MaxAge = kMaxAgeDays * kNsPerDay;
    cfg.Duplicates = kDuplicateWindowNs;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nReadyMs);
    // Each round tries before it looks at the clock, so even nReadyMs = 0 makes one attempt.
    for (;;) {
        jsErrCode jerr = static_cast<jsErrCode>(0);
        natsStatus s = js_AddStream(nullptr, link.JetStream(), &cfg, nullptr, &jerr);
        // A stream of that name with other settings also ends the wait; it keeps the settings it
        // has, and this node's nReplicas is not applied.
        if (s == NATS_OK || jerr == JSStreamNameExistErr) return;
        if (std::chrono::steady_clock::now() >= end) throw CNatsError("stream " + sName, s);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

std::uint64_t CClusterStream::Count(CNatsLink& link, const std::string& sSite)
{
    jsStreamInfo* si = nullptr;
    NatsCheck(js_GetStreamInfo(&si, link.JetStream(), Name(sSite).c_str(), nullptr, nullptr),
              "stream info");
    std::uint64_t n = si->State.Msgs;
    jsStreamInfo_Destroy(si);
    return n;
}

std::vector<std::string> CClusterStream::Read(CNatsLink& link, const std::string& sSite,
                                              const std::string& sSubject, int nMax)
{
    const std::string sStream = Name(sSite);
    jsSubOptions so;
    jsSubOptions_Init(&so);
    so.Stream = sStream.c_str();
    so.Ordered = true;
    natsSubscription* sub = nullptr;
    NatsCheck(js_SubscribeSync(&sub, link.JetStream(), sSubject.c_str(), nullptr, &so, nullptr),
              "stream read");
    std::vector<std::string> out;
    // Stops at nMax bodies or at the first 500 ms without a message, so a subject with nothing
    // stored costs one such wait and gives an empty list.
    while (static_cast<int>(out.size()) < nMax) {
        natsMsg* msg = nullptr;
        if (natsSubscription_NextMsg(&msg, sub, 500) != NATS_OK) break;
        out.emplace_back(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
        natsMsg_Destroy(msg);
    }
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
    return out;
}

namespace {
// Every body on the subject from stream sequence nFrom on that was there when the read began.
std::vector<std::string> readFrom(CNatsLink& link, const std::string& sStream,
                                  const std::string& sSubject, std::uint64_t nFrom)
{
    jsSubOptions so;
    jsSubOptions_Init(&so);
    so.Stream = sStream.c_str();
    so.Ordered = true;
    so.Config.DeliverPolicy = js_DeliverByStartSequence;
    so.Config.OptStartSeq = nFrom;
    natsSubscription* sub = nullptr;
    NatsCheck(js_SubscribeSync(&sub, link.JetStream(), sSubject.c_str(), nullptr, &so, nullptr),
              "stream read");
    std::vector<std::string> out;
    jsConsumerInfo* ci = nullptr;
    std::uint64_t nPending = 0;
    if (natsSubscription_GetConsumerInfo(&ci, sub, nullptr, nullptr) == NATS_OK) {
        // Messages may arrive between the subscribe and this query and are then no longer pending,
        // so they are added back: 7 pending and 3 delivered make 10 to read. Fixing the total here
        // keeps a busy subject from prolonging the loop.
        nPending = ci->NumPending + ci->Delivered.Consumer;
        jsConsumerInfo_Destroy(ci);
    }
    while (out.size() < nPending) {
        natsMsg* msg = nullptr;
        if (natsSubscription_NextMsg(&msg, sub, 2000) != NATS_OK) break;
        out.emplace_back(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
        natsMsg_Destroy(msg);
    }
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
    return out;
}
}  // namespace

std::vector<std::string> CClusterStream::ReadLast(CNatsLink& link, const std::string& sSite,
                                                  const std::string& sSubject, int nMax)
{
    const std::string sStream = Name(sSite);
    jsStreamInfo* si = nullptr;
    NatsCheck(js_GetStreamInfo(&si, link.JetStream(), sStream.c_str(), nullptr, nullptr),
              "stream info");
    const std::uint64_t nLast = si->State.LastSeq;
    jsStreamInfo_Destroy(si);
    const std::size_t nWant = static_cast<std::size_t>(nMax);
    std::vector<std::string> out;
    // A window counts sequences of the whole stream, not of this subject, so the first may hold
    // too few matches. With nMax 50 and a last sequence of 1000, the reads start at 801, then 201,
    // then 1. It ends when enough is found, the start is 1 or the window has reached kMaxScan.
    for (std::uint64_t nWindow = 4 * nWant;; nWindow *= 4) {
        const std::uint64_t nFrom = nLast > nWindow ? nLast - nWindow + 1 : 1;
        // Each pass reads its whole window afresh and replaces the earlier result, so nothing
        // appears twice.
        out = readFrom(link, sStream, sSubject, nFrom);
        if (out.size() >= nWant || nFrom == 1 || nWindow >= kMaxScan) break;
    }
    // Bodies are oldest first, so the surplus is cut from the front.
    if (out.size() > nWant) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(nWant));
    return out;
}

}  // namespace pdulinkd
