/*
 * Reads an outlet list into eight marks, one piece between commas at a time, and lists the marks
 * back as ascending numbers. Marks are flags, so "1-3,2" counts outlet 2 once.
 */
#include "OutletSet.h"

#include <sstream>

namespace {
constexpr int nOutlets = 8;

// A whole decimal number from 1 to 8, or 0.
int outletNumber(const std::string& text)
{
    if (text.empty() || text.size() > 1 || text[0] < '1' || text[0] > '8') return 0;
    return text[0] - '0';
}
}  // namespace

bool COutletSet::parse(const std::string& text)
{
    m_anMarks.fill(0);
    if (text == "all") {
        m_anMarks.fill(1);
        return true;
    }
    std::istringstream pieces(text);
    std::string piece;
    bool bAny = false;
    while (std::getline(pieces, piece, ',')) {
        // Marks from earlier pieces stay set on failure ("1,9" leaves outlet 1 marked), so they
        // mean something only after true.
        if (!addRange(piece)) return false;
        bAny = true;
    }
    if (!bAny) {
        m_sError = "no outlets given (use e.g. 1,3 or 1-8 or all)";
        return false;
    }
    return true;
}

bool COutletSet::addRange(const std::string& piece)
{
    std::string::size_type dash = piece.find('-');
    int first = outletNumber(piece.substr(0, dash));
    // Without a dash "3" is the range 3 to 3. In "2-" the right side is empty, reads as 0 and is
    // refused.
    int last = dash == std::string::npos ? first : outletNumber(piece.substr(dash + 1));
    if (first == 0 || last == 0 || last < first) {
        m_sError = "bad outlets '" + piece + "' (outlets are 1 to 8: e.g. 1,3 or 1-8 or all)";
        return false;
    }
    for (int n = first; n <= last; ++n) m_anMarks[n - 1] = 1;
    return true;
}

std::vector<int> COutletSet::numbers() const
{
    std::vector<int> numbers;
    for (int i = 0; i < nOutlets; ++i)
        if (m_anMarks[i]) numbers.push_back(i + 1);
    return numbers;
}
