#ifndef PDUCTL_RENDER_H
#define PDUCTL_RENDER_H

#include <array>
#include <string>
#include <vector>

#include <json/value.h>

// 1 on, 0 off, -1 unknown (a server's answer for an offline device).
using OutletStates = std::array<int, 8>;

// Turns what the library reports into the text pductl prints: tables for a person
// (CTableRender) or one JSON object per line, each with a "type" member, for scripts
// (CJsonRender). Every text ends with a line feed.
class CRender {
public:
    virtual ~CRender() = default;

    // The device list as the library returns it (an array, or null when none is online).
    virtual std::string devices(const Json::Value& list) const = 0;
    virtual std::string switched(const std::string& id, bool bOn,
                                 const std::vector<int>& outlets) const = 0;
    virtual std::string states(const std::string& id, const OutletStates& states,
                               int total) const = 0;
    // The library's telemetry document; states is null when they could not be read.
    // bCallback marks a report that arrived through the telemetry callback.
    virtual std::string telemetry(const std::string& id, const Json::Value& doc,
                                  const OutletStates* states, bool bCallback) const = 0;
    virtual std::string warning(const std::string& id, const Json::Value& doc) const = 0;
    virtual std::string event(const std::string& id, const Json::Value& doc) const = 0;
    // A short confirmation: `fields` for scripts, `text` for a person.
    virtual std::string notice(const std::string& type, const Json::Value& fields,
                               const std::string& text) const = 0;
    // A library call that failed with `code`, or a command that failed for another reason.
    virtual std::string failure(const std::string& command, int code) const = 0;
    virtual std::string failure(const std::string& command, const std::string& message) const = 0;
    // Failures go to standard error in tables and to standard output in JSON.
    virtual bool failuresToStdout() const = 0;
};

#endif
