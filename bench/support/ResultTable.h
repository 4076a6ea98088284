#ifndef PDULINK_BENCH_RESULTTABLE_H
#define PDULINK_BENCH_RESULTTABLE_H

#include <string>
#include <vector>

// One Markdown table of benchmark figures, printed on standard output under its title so that
// `make bench` can collect the tables of every benchmark into one report.
class CResultTable {
public:
    CResultTable(std::string title, std::vector<std::string> columns);

    void addRow(std::vector<std::string> cells);
    // A note printed under the table (what capped a run, how a figure was taken).
    void addNote(std::string note);
    void print() const;

    // Fixed-point text with `decimals` digits after the point.
    static std::string number(double value, int decimals = 1);
    // "0.85 (target <= 1.5, met)".
    static std::string ratio(double value, double target, bool bAtMost = true);

private:
    std::string m_sTitle;
    std::vector<std::string> m_vColumns;
    std::vector<std::vector<std::string>> m_vRows;
    std::vector<std::string> m_vNotes;
};

#endif
