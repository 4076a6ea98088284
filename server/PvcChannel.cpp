#include "PvcChannel.h"

#include <cstdlib>

#include <json/value.h>

#include "JsonWriter.h"
#include "LinkSettings.h"
#include "LogGlobals.h"
#include "pdulink.h"

namespace {
const char* const sSource = "DeviceConnection";

// Values are read the way atof reads them: leading blanks skipped, the longest numeric prefix,
// zero without one ("12.5A" -> 12.5, "abc" -> 0).
void readReal(const FieldMap& fields, const std::string& key, double& field,
              double dDivisor = 1.0)
{
    auto it = fields.find(key);
    if (it != fields.end()) field = CPubFun::ReadReal(it->second) / dDivisor;
}

// Member names as static strings: Json::Value then keeps a pointer to them instead of a copy of
// each, which was most of the cost of building a document (25 names a report).
const char* const sCurrentNames[8] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"};
const char* const sEnergyNames[8] = {"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7"};

Json::Value branchObject(const char* const (&names)[8], const double (&values)[8])
{
    Json::Value branch(Json::objectValue);
    for (int i = 0; i < 8; ++i) branch[Json::StaticString(names[i])] = values[i];
    return branch;
}
}  // namespace

int CPvcChannel::ParsePVCInfo(FieldMap& fields, const std::string& id)
{
    PVC_ST record = ReadRecord(fields);
    pdu_callback_t callback;
    {
        // The record, the mode and the signal change together: a request that switches mode
        // meanwhile sees this report either wholly before its start (and discards its signal
        // with the record it clears) or wholly after.
        std::lock_guard<std::mutex> lock(m_mtxRecord);
        if (m_debt.settle(0, CReplyDebt::Clock::now())) {
            PDU_LOG(sSource, "late telemetry report discarded");
            return 0;
        }
        m_stPVC = record;
        callback = m_pPVCCallBack.load();
        if (!callback) m_semPVC.post();
    }
    if (callback) {
        std::string json = RenderJson(record);
        callback(id.c_str(), json.c_str(), static_cast<int>(json.size()));
    }
    return 0;
}

int CPvcChannel::GetPVCJson(std::string& json) const
{
    PVC_ST record;
    {
        std::lock_guard<std::mutex> lock(m_mtxRecord);
        record = m_stPVC;
    }
    json = RenderJson(record);
    return 0;
}

int CPvcChannel::Request(const std::string& frame, const SendFunction& send, std::string& json)
{
    const CLinkSettings settings = CLinkSettings::Get();
    std::unique_lock<CReplySignal::Turn> turn(m_semPVC.turn(), std::defer_lock);
    if (!turn.try_lock_for(settings.turnWait)) return PDU_E_TIMEOUT;
    EnterMode(nullptr);
    if (!send(frame)) return PDU_E_NO_DEVICE;
    CReplySignal::Wait wait = m_semPVC.waitFor(settings.replyWait);
    bool bAnswered = wait == CReplySignal::Wait::Signalled ||
                     GiveUp(wait == CReplySignal::Wait::TimedOut, settings.lateReplyWindow);
    PDU_LOG(sSource, "sem_timedwait:%d", bAnswered ? 1 : 0);
    if (!bAnswered) return PDU_E_TIMEOUT;
    GetPVCJson(json);
    PDU_LOG(sSource, "get pvc success");
    PDU_LOG(sSource, "PVCJson:%s", json.c_str());
    return PDU_OK;
}

int CPvcChannel::Follow(const std::string& frame, pdu_callback_t callback,
                        const SendFunction& send)
{
    EnterMode(callback);
    return send(frame) ? PDU_OK : PDU_E_NO_DEVICE;
}

bool CPvcChannel::GiveUp(bool bOwe, std::chrono::milliseconds window)
{
    std::lock_guard<std::mutex> lock(m_mtxRecord);
    if (m_semPVC.take()) return true;
    if (bOwe) m_debt.owe(0, CReplyDebt::Clock::now() + window);
    return false;
}

int CPvcChannel::InitPVCInfo()
{
    m_stPVC = PVC_ST{};
    return 0;
}

void CPvcChannel::EnterMode(pdu_callback_t callback)
{
    std::lock_guard<std::mutex> lock(m_mtxRecord);
    InitPVCInfo();
    m_pPVCCallBack = callback;
    m_semPVC.discard();
}

PVC_ST CPvcChannel::ReadRecord(const FieldMap& fields)
{
    PVC_ST record;
    readReal(fields, "p", record.dPower);
    readReal(fields, "v", record.dVoltage, 100.0);
    readReal(fields, "c", record.dCurrent, 100.0);
    readReal(fields, "e", record.dEnergy);
    for (int i = 0; i < 8; ++i) {
        readReal(fields, "c" + std::to_string(i), record.dBranchCurrent[i]);
        readReal(fields, "e" + std::to_string(i), record.dBranchEnergy[i]);
    }
    auto tflag = fields.find("tflag");
    if (tflag != fields.end()) record.nTFlag = std::atoi(std::string(tflag->second).c_str());
    readReal(fields, "t", record.dDegreeC, 10.0);
    readReal(fields, "f", record.dDegreeH);
    readReal(fields, "h", record.dHumidity);
    return record;
}

// Json::Value keeps members in byte order of their names, which is the order hosts read them in.
std::string CPvcChannel::RenderJson(const PVC_ST& record)
{
    using Name = Json::StaticString;
    Json::Value root(Json::objectValue);
    root[Name("power")] = record.dPower;
    root[Name("voltage")] = record.dVoltage;
    root[Name("current")] = record.dCurrent;
    root[Name("energy")] = record.dEnergy;
    root[Name("branch_current")] = branchObject(sCurrentNames, record.dBranchCurrent);
    root[Name("branch_energy")] = branchObject(sEnergyNames, record.dBranchEnergy);
    root[Name("tflag")] = record.nTFlag;
    if (record.nTFlag == 1) {
        root[Name("degree_c")] = record.dDegreeC;
        root[Name("degree_h")] = record.dDegreeH;
        root[Name("humidity")] = record.dHumidity;
    }
    return CJsonWriter::write(root);
}
