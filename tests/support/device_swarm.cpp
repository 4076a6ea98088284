// Thousands of devices for a test, in a process of their own so that their descriptors do not
// count against the test's: device_swarm PORT COUNT logs in swarm-00000 upwards on 127.0.0.1
// (ops / secret), prints "online COUNT" once all are in, then only heartbeats every 5 s and
// never answers a command. Ends when its standard input ends (or by signal).
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "DeviceSwarm.h"
#include "ProcessStats.h"

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    CProcessStats::raiseOpenFileLimit();
    CDeviceSwarm swarm(static_cast<std::uint16_t>(std::atoi(argv[1])), std::atoi(argv[2]),
                       std::chrono::milliseconds(5000));
    swarm.run();
    return 0;
}
