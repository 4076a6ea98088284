/*
 * Declares the renderer that main installs when JSON output was not asked for: the text methods
 * hand back strings, and callers such as startService do the printing.
 */
#ifndef PDUCTL_TABLERENDER_H
#define PDUCTL_TABLERENDER_H

#include "Render.h"

// Tables and sentences for a person at a terminal.
class CTableRender : public CRender {
public:
    std::string devices(const Json::Value& list) const override;
    std::string switched(const std::string& id, bool bOn,
                         const std::vector<int>& outlets) const override;
    std::string states(const std::string& id, const OutletStates& states,
                       int total) const override;
    // The outlet states come by pointer here, so the signature admits null, while states() takes a
    // reference and needs an object.
    std::string telemetry(const std::string& id, const Json::Value& doc,
                          const OutletStates* states, bool bCallback) const override;
    std::string warning(const std::string& id, const Json::Value& doc) const override;
    std::string event(const std::string& id, const Json::Value& doc) const override;
    std::string notice(const std::string& type, const Json::Value& fields,
                       const std::string& text) const override;
    std::string failure(const std::string& command, int code) const override;
    std::string failure(const std::string& command, const std::string& message) const override;
    // startService picks the stream by this: false sends failure text to standard error, which
    // keeps it out of results piped from standard output.
    bool failuresToStdout() const override { return false; }

private:
    static std::string outletRows(const Json::Value& doc, const OutletStates* states);
    static std::string totalsRow(const Json::Value& doc);
    static std::string sensorRow(const Json::Value& doc);
    // "key=value" pairs of a flat object, in key order; `skip` is left out.
    static std::string members(const Json::Value& doc, const std::string& skip);
};

#endif
