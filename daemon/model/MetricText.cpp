/*
 * Renders numbers, label values and whole sample lines, appending to the caller's string.
 * appendSample takes its labels as given, so their values must have passed through
 * appendLabelValue first.
 */
#include "MetricText.h"

#include <charconv>
#include <cmath>

namespace pdulinkd {

std::string formatNumber(double value)
{
    // to_chars would write nan and inf, not the spellings used here.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buffer[32];
    // Gives the shortest text that reads back as the same double: 0.1 stays 0.1.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void appendLabelValue(std::string& out, const std::string& value)
{
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
}

void appendSample(std::string& out, const std::string& name, const std::string& labels,
                  double value)
{
    out += name;
    if (!labels.empty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    out += formatNumber(value);
    out += '\n';
}

}  // namespace pdulinkd
