/*
 * Lays out reports as plain text for a person. Cells are padded to a column width and joined into
 * rows, and the small helpers decide how missing or unexpected values look, so the methods above
 * them need few checks. Documents that are not JSON objects are printed as they are, in place of a
 * table.
 */
#include "TableRender.h"

#include <algorithm>
#include <cstdio>

#include "JsonText.h"
#include "ResultName.h"
#include "pdulink.h"

namespace {
constexpr int nOutlets = 8;

// A missing or non-numeric value prints as 0.00, so a row keeps its columns when the device leaves
// a reading out.
std::string number(const Json::Value& value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value.isNumeric() ? value.asDouble() : 0.0);
    return text;
}

std::string padded(const std::string& text, std::size_t width)
{
    // Text that fills or exceeds the width still gets one blank, so neighbouring cells never run
    // together.
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// Columns are padded on the right; the last one keeps no trailing blanks.
std::string trimmed(std::string row)
{
    // For a row of blanks the search returns npos, and npos + 1 wraps to 0, which erases the whole
    // row.
    row.erase(row.find_last_not_of(' ') + 1);
    return row + "\n";
}

std::string stateText(int state)
{
    return state == 1 ? "on" : state == 0 ? "off" : "?";
}

std::string joined(const std::vector<int>& numbers)
{
    std::string text;
    for (int n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
    return text;
}

// Strings print without their JSON quotes; other values print as compact JSON.
std::string asText(const Json::Value& value)
{
    return value.isString() ? value.asString() : JsonText::compact(value);
}
}  // namespace

std::string CTableRender::devices(const Json::Value& list) const
{
    // These names are both the headings and the member keys looked up in each entry, so changing
    // one changes both.
    static const char* const asColumns[] = {"id", "type", "device", "ip", "user"};
    std::vector<std::size_t> widths;
    for (const char* column : asColumns) {
        std::size_t width = std::string(column).size();
        for (const Json::Value& entry : list)
            width = std::max(width, entry[column].asString().size());
        // Two blanks separate the columns: if the longest id is "dev-12", with 6 characters, the
        // column is 8 wide.
        widths.push_back(width + 2);
    }
    std::string table;
    std::string head;
    for (std::size_t c = 0; c < widths.size(); ++c) head += padded(asColumns[c], widths[c]);
    table += trimmed(head);
    for (const Json::Value& entry : list) {
        std::string row;
        for (std::size_t c = 0; c < widths.size(); ++c)
            row += padded(entry[asColumns[c]].asString(), widths[c]);
        table += trimmed(row);
    }
    // A null list has no rows and counts as 0, which prints the heading and "0 devices online".
    std::size_t count = list.isArray() ? list.size() : 0;
    return table + std::to_string(count) + (count == 1 ? " device" : " devices") + " online\n";
}

std::string CTableRender::switched(const std::string& id, bool bOn,
                                   const std::vector<int>& outlets) const
{
    return id + ": outlets " + joined(outlets) + " switched " + (bOn ? "on" : "off") + "\n";
}

std::string CTableRender::states(const std::string& id, const OutletStates& states,
                                 int total) const
{
    std::string numbers = "outlet  ";
    std::string row = "state   ";
    // Both labels are 8 characters and each cell is 5, which keeps every state under its outlet
    // number.
    for (int i = 0; i < nOutlets; ++i) {
        numbers += padded(std::to_string(i + 1), 5);
        row += padded(stateText(states[i]), 5);
    }
    return "device " + id + "  (total " + std::to_string(total) + ")\n" + trimmed(numbers) +
           trimmed(row);
}

std::string CTableRender::telemetry(const std::string& id, const Json::Value& doc,
                                    const OutletStates* states, bool bCallback) const
{
    std::string title = "telemetry " + id + (bCallback ? " (report)" : "") + "\n";
    // A text that did not parse arrives as a JSON string. It has to be caught here, because
    // JsonCpp does not allow looking up members by name in a string.
    if (!doc.isObject()) return title + asText(doc) + "\n";
    return title + outletRows(doc, states) + totalsRow(doc) + sensorRow(doc);
}

std::string CTableRender::outletRows(const Json::Value& doc, const OutletStates* states)
{
    std::string rows = "outlet  state  current   energy\n";
    for (int i = 0; i < nOutlets; ++i) {
        std::string index = std::to_string(i);
        // The document counts from 0 and people from 1: outlet 1 shows "c0" and "e0", outlet 8
        // shows "c7" and "e7". The widths 8, 7 and 10 match the spacing of the heading and must
        // change with it.
        rows += padded(std::to_string(i + 1), 8) +
                padded(states ? stateText((*states)[i]) : "?", 7) +
                padded(number(doc["branch_current"]["c" + index]), 10) +
                number(doc["branch_energy"]["e" + index]) + "\n";
    }
    return rows;
}

std::string CTableRender::totalsRow(const Json::Value& doc)
{
    return "total   power " + number(doc["power"]) + "  voltage " + number(doc["voltage"]) +
           "  current " + number(doc["current"]) + "  energy " + number(doc["energy"]) + "\n";
}

std::string CTableRender::sensorRow(const Json::Value& doc)
{
    // The row appears only when the document sets "tflag" to 1; a missing flag reads as 0 and
    // gives no row.
    if (doc["tflag"].asInt() != 1) return "";
    return "sensor  temperature " + number(doc["degree_c"]) + " C (" + number(doc["degree_h"]) +
           " F)  humidity " + number(doc["humidity"]) + "\n";
}

std::string CTableRender::warning(const std::string& id, const Json::Value& doc) const
{
    if (!doc.isObject()) return "warning " + id + ": " + asText(doc) + "\n";
    // The key must keep the document's own spelling in both places. Passing it as the name to skip
    // stops the type from being printed twice.
    return "warning " + id + ": " + doc["warnning_type"].asString() +
           members(doc, "warnning_type") + "\n";
}

std::string CTableRender::event(const std::string& id, const Json::Value& doc) const
{
    if (!doc.isObject()) return "event " + id + ": " + asText(doc) + "\n";
    return "event " + id + " " + doc["event"].asString() + ":" + members(doc, "event") + "\n";
}

std::string CTableRender::members(const Json::Value& doc, const std::string& skip)
{
    std::string text;
    // JsonCpp returns the names sorted, so the order is stable whatever order the device used.
    // Each member brings its own leading blank, which is why callers add none.
    for (const std::string& name : doc.getMemberNames()) {
        if (name == skip) continue;
        text += " " + name + "=" + asText(doc[name]);
    }
    return text;
}

// Only the sentence is used here; the type and fields serve the JSON form.
std::string CTableRender::notice(const std::string&, const Json::Value&,
                                 const std::string& text) const
{
    return text + "\n";
}

std::string CTableRender::failure(const std::string& command, int code) const
{
    // The number is printed beside the name because codes without a name all show as "PDU_E_?".
    return "error: " + command + ": " + std::to_string(code) + " " + resultName(code) + " (" +
           pdu_strerror(code) + ")\n";
}

std::string CTableRender::failure(const std::string& command, const std::string& message) const
{
    return "error: " + command + ": " + message + "\n";
}
