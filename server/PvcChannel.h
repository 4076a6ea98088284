#ifndef PDULINK_SERVER_PVCCHANNEL_H
#define PDULINK_SERVER_PVCCHANNEL_H

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "PVC_ST.h"
#include "PubFun.h"
#include "ReplyDebt.h"
#include "ReplySignal.h"
#include "pdulink.h"

// The telemetry of one device: the record its last "PVC_Info" report filled, and the hand-over
// of each report either to the host's callback (callback mode) or to a host thread that waits
// in a blocking request (blocking mode). Nothing in a report says which request it answers; a
// report that nobody waits for only leaves the signal pending, and the next blocking request
// discards it before it sends. A blocking request that timed out leaves a debt: the next report
// within the late-reply window is its late answer and is discarded, never handed to a later
// request or callback.
//
// The connection's thread writes the record on every report while host threads clear it and
// render it, so the record is behind the channel's mutex. The host callback is called on the
// connection's thread with no lock held: it may call back into the library.
class CPvcChannel {
public:
    // Sends one frame to the device; false when the connection is gone.
    using SendFunction = std::function<bool(const std::string&)>;

    // Connection thread, for a "PVC_Info" frame: refills the record from its fields and hands
    // the report on; `id` is the device identifier the callback receives. Returns 0.
    int ParsePVCInfo(FieldMap& fields, const std::string& id);
    // Any thread: the telemetry JSON document of the current record. Returns 0.
    int GetPVCJson(std::string& json) const;

    // Host thread: one blocking request. Waits for its turn, then blocking mode, a cleared
    // record and no pending signal; sends `frame` and waits for the report, each wait bounded
    // by the link settings; json receives the report's document. 0; -8 when the turn or the
    // report did not come in time; -6 when the frame could not be sent.
    int Request(const std::string& frame, const SendFunction& send, std::string& json);
    // Host thread: callback mode with `callback`, a cleared record, then the frame goes out.
    // 0, or -6 when it could not be sent.
    int Follow(const std::string& frame, pdu_callback_t callback, const SendFunction& send);

    // Null in blocking mode. The host owns the function.
    std::atomic<pdu_callback_t> m_pPVCCallBack{nullptr};
    // One signal per report in blocking mode; a blocking request waits on it.
    CReplySignal m_semPVC;

private:
    // When a blocking request's wait ended without a signal: true when the report came after
    // all (in the instant between); otherwise, when it timed out (bOwe), the next report within
    // `window` is discarded as its late answer.
    bool GiveUp(bool bOwe, std::chrono::milliseconds window);
    // Every field of the record back to zero; the caller holds m_mtxRecord. Returns 0.
    int InitPVCInfo();
    // A request's start: the mode it asks for, a cleared record and no pending signal.
    void EnterMode(pdu_callback_t callback);
    static PVC_ST ReadRecord(const FieldMap& fields);
    static std::string RenderJson(const PVC_ST& record);

    mutable std::mutex m_mtxRecord;
    PVC_ST m_stPVC;     // guarded by m_mtxRecord
    CReplyDebt m_debt;  // guarded by m_mtxRecord
};

#endif
