#ifndef PDULINKD_METRIC_TEXT_H
#define PDULINKD_METRIC_TEXT_H

#include <string>

namespace pdulinkd {

// Pieces of the Prometheus text format.
std::string formatNumber(double value);
// Appends `value` escaped for a label value (backslash, quote, line feed).
void appendLabelValue(std::string& out, const std::string& value);
// Appends "name{labels} value\n"; labels already rendered, may be empty.
void appendSample(std::string& out, const std::string& name, const std::string& labels,
                  double value);

}  // namespace pdulinkd

#endif
