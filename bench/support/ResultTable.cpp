/*
 * Gathers a header, rows and notes as ready text and writes them in one go as a Markdown table on
 * standard output. Cells are printed as given, so a row needs one cell for each column.
 */
#include "ResultTable.h"

#include <cstdio>
#include <iostream>

CResultTable::CResultTable(std::string title, std::vector<std::string> columns)
    : m_sTitle(std::move(title)), m_vColumns(std::move(columns))
{
}

void CResultTable::addRow(std::vector<std::string> cells) { m_vRows.push_back(std::move(cells)); }

void CResultTable::addNote(std::string note) { m_vNotes.push_back(std::move(note)); }

void CResultTable::print() const
{
    auto printRow = [](const std::vector<std::string>& cells) {
        std::cout << "|";
        for (const std::string& cell : cells) std::cout << " " << cell << " |";
        std::cout << "\n";
    };
    std::cout << "\n### " << m_sTitle << "\n\n";
    printRow(m_vColumns);
    std::cout << "|";
    for (std::size_t i = 0; i < m_vColumns.size(); ++i) std::cout << "---|";
    std::cout << "\n";
    for (const auto& row : m_vRows) printRow(row);
    // The blank line ends the Markdown table, so that the notes form a list below it.
    if (!m_vNotes.empty()) std::cout << "\n";
    for (const std::string& note : m_vNotes) std::cout << "- " << note << "\n";
    std::cout << std::flush;
}

std::string CResultTable::number(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string CResultTable::ratio(double value, double target, bool bAtMost)
{
    // The unrounded value decides: 1.504 against 1.5 prints "1.50 (target <= 1.50, missed)".
    bool bMet = bAtMost ? value <= target : value >= target;
    return number(value, 2) + " (target " + (bAtMost ? "<= " : ">= ") + number(target, 2) +
           (bMet ? ", met)" : ", missed)");
}
