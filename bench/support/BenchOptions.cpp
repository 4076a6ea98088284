/*
 * Turns a benchmark's arguments into a name-to-value map, so that later lookups can fall back to
 * the caller's default for a name that was not given.
 */
#include "BenchOptions.h"

#include <cstdlib>
#include <iostream>

CBenchOptions::CBenchOptions(int argc, char** argv, std::map<std::string, std::string> known)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto equals = arg.find('=');
        // For "--n=5" the name is "--n", stored under "n" with the value "5"; without an equals
        // sign the whole argument is the name.
        std::string name = arg.substr(0, equals);
        if (arg.rfind("--", 0) == 0 && known.count(name.substr(2))) {
            m_mapValues[name.substr(2)] = equals == std::string::npos ? "" : arg.substr(equals + 1);
            continue;
        }
        std::cerr << argv[0] << ": unknown option " << arg << "\noptions:\n";
        for (const auto& [option, help] : known) std::cerr << "  --" << option << "  " << help << "\n";
        std::exit(2);
    }
}

long CBenchOptions::number(const std::string& name, long fallback) const
{
    auto it = m_mapValues.find(name);
    // An option given without a value is stored as empty text, so it yields 0 here and not the
    // fallback.
    return it == m_mapValues.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
}

std::string CBenchOptions::text(const std::string& name, const std::string& fallback) const
{
    auto it = m_mapValues.find(name);
    return it == m_mapValues.end() ? fallback : it->second;
}
