/*
 * Joins each read to the piece held back before it and returns all but a last line whose frame is
 * unfinished.
 */
#include "RecvAssembler.h"

namespace {
const std::string sStart = "START ";
}

CRecvAssembler::CRecvAssembler(std::size_t nMaxPending) : m_nMaxPending(nMaxPending) {}

std::string CRecvAssembler::take(const std::string& read)
{
    std::string text;
    text.swap(m_sPending);
    text += read;
    if (text.empty() || text.back() == '\n') return text;

    std::size_t lineStart = text.rfind('\n');
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    // A tail "STA" is compared with the mark's first three characters and matches; a tail longer
    // than the mark cannot.
    bool bBegun = text.find(sStart, lineStart) != std::string::npos ||
                  sStart.compare(0, text.size() - lineStart, text, lineStart) == 0;
    bool bEnded = text.find(" END", lineStart) != std::string::npos;
    if (!bBegun || bEnded) return text;

    if (text.size() - lineStart <= m_nMaxPending) m_sPending.assign(text, lineStart);
    text.erase(lineStart);
    return text;
}
