/*
 * Turns bytes from the control channel into actions on the simulated devices. Take gathers the
 * bytes and cuts them at line feeds, execute chooses the action by the first word and the word
 * count, and forTargets applies it to one device or to all. Only "quit" makes false travel back to
 * the caller; a mistake is printed and the channel goes on. The index from id to position is built
 * once, so the device list must be complete beforehand and keep its order.
 */
#include "SimControl.h"

#include <sstream>

namespace {
constexpr std::size_t nMaxLine = 4096;

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// "key=value" as an item; keys and values go into a frame between blanks and quotes.
bool toItem(const std::string& word, std::pair<std::string, std::string>& item)
{
    // The first '=' splits, so "a=b=c" gives key "a" and value "b=c"; "a=" gives an empty value
    // and "=x" is refused. A single quote would end the quoted value early in the frame.
    std::string::size_type nEq = word.find('=');
    if (nEq == std::string::npos || nEq == 0 || word.find('\'') != std::string::npos)
        return false;
    item = {word.substr(0, nEq), word.substr(nEq + 1)};
    return true;
}
}  // namespace

CSimControl::CSimControl(Devices& devices) : m_devices(devices)
{
    for (std::size_t i = 0; i < m_devices.size(); ++i) m_mapIndex[m_devices[i]->Id()] = i;
}

bool CSimControl::Take(const std::string& bytes, SimTime tNow)
{
    m_sPartial += bytes;
    std::string::size_type nEnd;
    while ((nEnd = m_sPartial.find('\n')) != std::string::npos) {
        std::string line = m_sPartial.substr(0, nEnd);
        m_sPartial.erase(0, nEnd + 1);
        // After "quit", later lines of the same bytes stay in m_sPartial and are not executed.
        if (!execute(line, tNow)) return false;
    }
    // Checked after the complete lines are gone, so the limit concerns only an unfinished line:
    // 4096 bytes are kept, 4097 are dropped.
    if (m_sPartial.size() > nMaxLine) {
        CSimEvents::Error("control: line longer than %zu bytes dropped", nMaxLine);
        m_sPartial.clear();
    }
    return true;
}

bool CSimControl::execute(const std::string& line, SimTime tNow)
{
    std::vector<std::string> w = words(line);
    if (w.empty()) return true;
    const std::string& verb = w[0];
    if (verb == "quit") return false;
    bool bDone = true;
    if (verb == "status" && w.size() == 1) {
        status();
    } else if (verb == "warn" && w.size() >= 3) {
        bDone = warn(w, tNow);
    } else if (verb == "report" && w.size() == 2) {
        bDone = forTargets(w[1], [&](CSimDevice& d) { return d.SendReport(tNow); });
    } else if (verb == "disconnect" && w.size() == 2) {
        bDone = forTargets(w[1], [&](CSimDevice& d) { return d.Disconnect(tNow); });
    } else {
        CSimEvents::Error("control: cannot read \"%s\"", line.c_str());
        return true;
    }
    if (!bDone) CSimEvents::Error("control: no device online for \"%s\"", line.c_str());
    return true;
}

bool CSimControl::forTargets(const std::string& target,
                             const std::function<bool(CSimDevice&)>& act)
{
    if (target != "all") {
        auto it = m_mapIndex.find(target);
        // An unknown id and an offline device both give false, so execute reports them alike.
        return it != m_mapIndex.end() && act(*m_devices[it->second]);
    }
    bool bAny = false;
    // act stands before the ||; the other way round, the first success would keep the remaining
    // devices from being called.
    for (auto& device : m_devices) bAny = act(*device) || bAny;
    return bAny;
}

bool CSimControl::warn(const std::vector<std::string>& w, SimTime tNow)
{
    if (w[2].size() != 1 || w[2] == "'") {
        CSimEvents::Error("control: a warning code is one character, not \"%s\"", w[2].c_str());
        // True although nothing was sent: the mistake is already reported, and false would add the
        // "no device online" message.
        return true;
    }
    CSimFrames::Items items;
    for (std::size_t i = 3; i < w.size(); ++i) {
        std::pair<std::string, std::string> item;
        if (!toItem(w[i], item)) {
            CSimEvents::Error("control: \"%s\" is not key=value", w[i].c_str());
            return true;
        }
        items.push_back(item);
    }
    char cCode = w[2][0];
    return forTargets(w[1], [&](CSimDevice& d) { return d.SendWarning(cCode, items, tNow); });
}

void CSimControl::status() const
{
    std::size_t nOnline = 0;
    for (const auto& device : m_devices) nOnline += device->Online() ? 1 : 0;
    CSimEvents::Answer("status online=%zu of %zu", nOnline, m_devices.size());
}
