#ifndef PDUCTL_JSONRENDER_H
#define PDUCTL_JSONRENDER_H

#include "Render.h"

// One compact JSON object per line, each with a "type" member naming what it reports:
// "devices", "switch", "states", "telemetry", "warning", "event", "error", or the command that
// a notice confirms. Telemetry, warnings and events carry the library's document in "data".
class CJsonRender : public CRender {
public:
    std::string devices(const Json::Value& list) const override;
    std::string switched(const std::string& id, bool bOn,
                         const std::vector<int>& outlets) const override;
    std::string states(const std::string& id, const OutletStates& states,
                       int total) const override;
    std::string telemetry(const std::string& id, const Json::Value& doc,
                          const OutletStates* states, bool bCallback) const override;
    std::string warning(const std::string& id, const Json::Value& doc) const override;
    std::string event(const std::string& id, const Json::Value& doc) const override;
    std::string notice(const std::string& type, const Json::Value& fields,
                       const std::string& text) const override;
    std::string failure(const std::string& command, int code) const override;
    std::string failure(const std::string& command, const std::string& message) const override;
    bool failuresToStdout() const override { return true; }

private:
    static Json::Value record(const std::string& type, const std::string& id);
    static std::string line(const Json::Value& record);
};

#endif
