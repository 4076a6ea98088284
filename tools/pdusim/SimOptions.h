#ifndef PDUSIM_SIMOPTIONS_H
#define PDUSIM_SIMOPTIONS_H

#include <cstdio>
#include <string>

#include "SimFaults.h"

// The command line of pdusim. Times given in seconds may be fractional ("--duration 1.5") and
// are kept in milliseconds. The user and password default to PDULINK_DEVICE_USER and
// PDULINK_DEVICE_PASSWORD, so the password need not appear in a process list; it is never
// printed, not even in an error message.
class CSimOptions {
public:
    enum class Outcome { Run, Help, Error };

    Outcome Parse(int argc, char** argv, std::string& sError);
    static void PrintUsage(std::FILE* out);

    std::string m_sHost = "127.0.0.1";
    int m_nPort = 4601;
    int m_nCount = 1;
    std::string m_sIdPrefix = "dev";   // identifiers dev-0001, dev-0002 ...
    std::string m_sType = "1";
    std::string m_sDeviceName = "pdusim";
    std::string m_sUser;
    std::string m_sPassword;
    int m_nHeartbeatMs = 5000;
    int m_nDurationMs = 0;             // 0: until a signal or "quit"
    int m_nWarnEveryMs = 0;            // 0: warnings only on demand
    char m_cWarnCode = 'A';
    bool m_bSensor = false;
    double m_dNominalVoltage = 220.0;
    int m_nConnectRate = 200;          // connections started per second
    bool m_bReconnect = false;
    int m_nReconnectDelayMs = 1000;
    int m_nWriteGapMs = 20;            // pause after each message a device writes
    bool m_bQuiet = false;
    bool m_bTimestamps = false;        // event lines start with the Unix time
    CSimFaults m_faults;

    // The identifier of device nIndex (0-based): prefix-0001 for index 0.
    std::string DeviceId(int nIndex) const;

private:
    bool take(int nCode, const char* sArg, std::string& sError);
    bool takeFault(int nCode, const char* sArg, std::string& sError);
    bool check(std::string& sError) const;

    bool m_bLateReply = false;         // the reply delay came from --late-reply
    bool m_bReplyDelay = false;        // the reply delay came from --reply-delay
};

#endif
