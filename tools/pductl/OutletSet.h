#ifndef PDUCTL_OUTLETSET_H
#define PDUCTL_OUTLETSET_H

#include <array>
#include <string>
#include <vector>

// The outlets a person names on the command line: "3", "1,3", "1-8", "2-4,7" or "all". Outlets
// are numbered 1 to 8; the library wants one int per outlet, 1 for "switch this one".
class COutletSet {
public:
    // False with a message in error() when the text names no outlet or one outside 1 to 8.
    bool parse(const std::string& text);
    const std::string& error() const { return m_sError; }

    const std::array<int, 8>& marks() const { return m_anMarks; }
    // The outlet numbers in ascending order.
    std::vector<int> numbers() const;

private:
    bool addRange(const std::string& piece);

    std::array<int, 8> m_anMarks{};
    std::string m_sError;
};

#endif
