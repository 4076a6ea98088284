#ifndef PDULINK_BENCH_BENCHOPTIONS_H
#define PDULINK_BENCH_BENCHOPTIONS_H

#include <map>
#include <string>

// Command-line options of a benchmark, all of the form --name=value; unknown names are refused
// so that a typo does not silently run the defaults.
class CBenchOptions {
public:
    // `known` maps every accepted name to its help text.
    CBenchOptions(int argc, char** argv, std::map<std::string, std::string> known);

    long number(const std::string& name, long fallback) const;
    bool has(const std::string& name) const { return m_mapValues.count(name) != 0; }
    std::string text(const std::string& name, const std::string& fallback) const;

private:
    std::map<std::string, std::string> m_mapValues;
};

#endif
