#ifndef PDUSIM_SIMCONTROL_H
#define PDUSIM_SIMCONTROL_H

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "SimClock.h"
#include "SimDevice.h"
#include "SimEvents.h"

// The control channel: command lines on standard input, so a script can make devices act on
// demand. A line is taken once its line feed has arrived:
//   warn <id|all> <code> [key=value ...]   the device sends "warnning <code> key='value' ..."
//   report <id|all>                        it sends its outlet states ("iostate")
//   disconnect <id|all>                    it resets its connection
//   status                                 "status online=<n> of <count>"
//   quit                                   the run ends
// "all" means every device that is online. Mistakes are reported on standard error.
class CSimControl {
public:
    using Devices = std::vector<std::unique_ptr<CSimDevice>>;

    explicit CSimControl(Devices& devices);

    // Takes bytes read from standard input; false once a "quit" came.
    bool Take(const std::string& bytes, SimTime tNow);

private:
    bool execute(const std::string& line, SimTime tNow);
    // Calls act for the devices a target names; false when it names none.
    bool forTargets(const std::string& target, const std::function<bool(CSimDevice&)>& act);
    bool warn(const std::vector<std::string>& words, SimTime tNow);
    void status() const;

    Devices& m_devices;
    std::unordered_map<std::string, std::size_t> m_mapIndex;  // device id -> index
    std::string m_sPartial;                                   // a line without its line feed
};

#endif
