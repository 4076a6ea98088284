/*
 * Turns the command line into the settings of the simulator. Parse takes the login from the
 * environment, lets getopt_long walk through the arguments and hands each one to take, which
 * passes the fault options on to takeFault. Single values are checked as they are read; rules that
 * involve several options or the environment wait for check, after the last argument. The first
 * problem ends parsing with a text in sError, and the settings read up to then stay changed.
 */
#include "SimOptions.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {
// Numbered from 256, above any character, so no option can be mistaken for the '?' with which
// getopt_long reports an error.
enum Code {
    kHost = 256, kPort, kCount, kIdPrefix, kType, kDeviceName, kUser, kPassword, kHeartbeat,
    kDuration, kWarnEvery, kWarnCode, kSensor, kNominalVoltage, kConnectRate, kReconnect,
    kReconnectDelay, kWriteGap, kQuiet, kTimestamps, kHelp,
    kReplyDelay, kNoReply, kLateReply, kBadChecksum, kSplit, kDisconnectAfter, kFaultRatio
};

// An option marked no_argument reaches take with a null sArg, so its case there must not read it.
// The row of zeros ends the table.
const option kOptions[] = {
    {"host", required_argument, nullptr, kHost},
    {"port", required_argument, nullptr, kPort},
    {"count", required_argument, nullptr, kCount},
    {"id-prefix", required_argument, nullptr, kIdPrefix},
    {"type", required_argument, nullptr, kType},
    {"device-name", required_argument, nullptr, kDeviceName},
    {"user", required_argument, nullptr, kUser},
    {"password", required_argument, nullptr, kPassword},
    {"heartbeat", required_argument, nullptr, kHeartbeat},
    {"duration", required_argument, nullptr, kDuration},
    {"warn-every", required_argument, nullptr, kWarnEvery},
    {"warn-code", required_argument, nullptr, kWarnCode},
    {"sensor", no_argument, nullptr, kSensor},
    {"nominal-voltage", required_argument, nullptr, kNominalVoltage},
    {"connect-rate", required_argument, nullptr, kConnectRate},
    {"reconnect", no_argument, nullptr, kReconnect},
    {"reconnect-delay", required_argument, nullptr, kReconnectDelay},
    {"write-gap", required_argument, nullptr, kWriteGap},
    {"quiet", no_argument, nullptr, kQuiet},
    {"timestamps", no_argument, nullptr, kTimestamps},
    {"help", no_argument, nullptr, kHelp},
    {"reply-delay", required_argument, nullptr, kReplyDelay},
    {"no-reply", no_argument, nullptr, kNoReply},
    {"late-reply", required_argument, nullptr, kLateReply},
    {"bad-checksum", no_argument, nullptr, kBadChecksum},
    {"split", no_argument, nullptr, kSplit},
    {"disconnect-after", required_argument, nullptr, kDisconnectAfter},
    {"fault-ratio", required_argument, nullptr, kFaultRatio},
    {nullptr, 0, nullptr, 0}};

// The defaults in parentheses are plain text. Whoever changes a default, an option or a console
// command has to change this text as well.
const char* const kUsage =
    "usage: pdusim [options]\n"
    "Simulates PDUs that connect to a host, log in, send heartbeats and answer its commands.\n"
    "\n"
    "  --host ADDR            host to connect to (127.0.0.1)\n"
    "  --port N               its port (4601)\n"
    "  --count N              devices to simulate (1)\n"
    "  --id-prefix TEXT       identifiers TEXT-0001, TEXT-0002 ... (dev)\n"
    "  --type TEXT            type in the login (1)\n"
    "  --device-name TEXT     device name in the login (pdusim)\n"
    "  --user TEXT            login user (default: $PDULINK_DEVICE_USER)\n"
    "  --password TEXT        login password (default: $PDULINK_DEVICE_PASSWORD)\n"
    "  --heartbeat SEC        heartbeat interval (5)\n"
    "  --duration SEC         run time; 0 runs until SIGINT, SIGTERM or \"quit\" (0)\n"
    "  --warn-every SEC       each device sends a warning this often (off)\n"
    "  --warn-code C          type code of those warnings (A)\n"
    "  --sensor               report temperature and humidity\n"
    "  --nominal-voltage V    voltage the readings vary around (220)\n"
    "  --connect-rate N       connections started per second (200)\n"
    "  --reconnect            after a disconnect, connect and log in again\n"
    "  --reconnect-delay MS   pause before reconnecting (1000)\n"
    "  --write-gap MS         pause after each message a device writes, so the host reads\n"
    "                         heartbeats and warnings alone; 0 for latency measurements (20)\n"
    "  --quiet                no event lines on standard output\n"
    "  --timestamps           start each event line with the Unix time (seconds, to the ms)\n"
    "  --help                 this text\n"
    "\n"
    "Faults (on the devices that --fault-ratio picks):\n"
    "  --reply-delay MS       answer commands this much later\n"
    "  --late-reply MS        the same, meant beyond the host's 3 s wait (e.g. 3500)\n"
    "  --no-reply             leave commands unanswered\n"
    "  --bad-checksum         send frames with a wrong check value (the login excepted)\n"
    "  --split                write each frame in pieces, a short gap apart\n"
    "  --disconnect-after SEC reset the connection this long after each login\n"
    "  --fault-ratio R        fraction of the devices with the faults, spread evenly:\n"
    "                         0.5 is every second device (1)\n"
    "\n"
    "Standard input takes commands, one a line:\n"
    "  warn <id|all> <code> [key=value ...]   send a warning\n"
    "  report <id|all>                        send the outlet states (iostate)\n"
    "  disconnect <id|all>                    reset the connection\n"
    "  status                                 print how many devices are online\n"
    "  quit                                   stop\n";

// Accepts a decimal number that fills the whole argument and lies in the range, both ends
// included. On failure nOut keeps its value, so a default survives. The bounds must fit an int, as
// the result is narrowed to one.
bool parseInt(const char* sArg, long nMin, long nMax, int& nOut)
{
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(sArg, &end, 10);
    // An empty argument leaves end at the start, "12x" leaves it at the x, and a number too big
    // for a long sets errno, which is why errno is cleared first.
    if (errno != 0 || end == sArg || *end != '\0' || n < nMin || n > nMax) return false;
    nOut = static_cast<int>(n);
    return true;
}

bool parseDouble(const char* sArg, double dMin, double dMax, double& dOut)
{
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(sArg, &end);
    // Written as a negated range test because strtod accepts "nan": each comparison with it is
    // false, so it is refused here, while d < dMin || d > dMax would let it pass.
    if (errno != 0 || end == sArg || *end != '\0' || !(d >= dMin && d <= dMax)) return false;
    dOut = d;
    return true;
}

// Seconds, possibly fractional, as milliseconds; at most a year.
bool parseSeconds(const char* sArg, int& nMsOut)
{
    // The product is rounded, not cut: 1.001 times 1000 comes out just below 1001 in binary and
    // would lose a millisecond. An argument of 0.0004 rounds to 0.
    double dSec = 0;
    if (!parseDouble(sArg, 0, 365.0 * 24 * 3600, dSec)) return false;
    nMsOut = static_cast<int>(std::lround(dSec * 1000));
    return true;
}

// Items of a frame are separated by blanks and their values sit between single quotes: a text
// that holds either, or a control character, would change the frame's meaning.
bool fitsFrame(const std::string& text)
{
    // Read as unsigned char, since bytes from 0x80 up, as in UTF-8 text, would be negative in a
    // signed char and fall under the control character test. An empty text passes.
    for (unsigned char c : text)
        if (c == ' ' || c == '\'' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// Returns false in every case, so callers can write "parse || invalid": the message is made just
// when parsing failed, and the whole expression is then false.
bool invalid(std::string& sError, const char* sOption, const char* sArg)
{
    sError = std::string("invalid value for --") + sOption + ": " + sArg;
    return false;
}

std::string fromEnvironment(const char* sName)
{
    const char* value = std::getenv(sName);
    // A std::string must not be built from the null that getenv returns for an unset variable.
    // Unset and empty look the same afterwards, and check refuses both for the login.
    return value ? value : "";
}
}  // namespace

CSimOptions::Outcome CSimOptions::Parse(int argc, char** argv, std::string& sError)
{
    // Read before the arguments, so --user and --password replace the values from the environment.
    m_sUser = fromEnvironment("PDULINK_DEVICE_USER");
    m_sPassword = fromEnvironment("PDULINK_DEVICE_PASSWORD");
    // Keeps getopt_long from printing messages of its own; the caller gets the reason in sError.
    // Setting optind to 1 starts the scan at the first argument.
    opterr = 0;
    optind = 1;
    int nCode = 0;
    while ((nCode = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        // Returns before check, so help needs no login data. A wrong argument that stands before
        // --help is still reported first.
        if (nCode == kHelp) return Outcome::Help;
        if (nCode == '?') {
            // optind already points behind the argument just scanned, so the one before it is the
            // culprit.
            sError = "unknown option or missing value: " + std::string(argv[optind - 1]);
            return Outcome::Error;
        }
        if (!take(nCode, optarg, sError)) return Outcome::Error;
    }
    // Whatever is left after the options is a stray word, such as the 5 in "--quiet 5", because no
    // option takes it as its value.
    if (optind < argc) {
        sError = "unexpected argument: " + std::string(argv[optind]);
        return Outcome::Error;
    }
    return check(sError) ? Outcome::Run : Outcome::Error;
}

void CSimOptions::PrintUsage(std::FILE* out) { std::fputs(kUsage, out); }

// Index 0 with the prefix "dev" gives "dev-0001". Four digits are a minimum: index 9999 gives
// "dev-10000", so identifiers stay distinct beyond that. Without a prefix the hyphen goes too,
// leaving "0001".
std::string CSimOptions::DeviceId(int nIndex) const
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", nIndex + 1);
    return m_sIdPrefix.empty() ? digits : m_sIdPrefix + "-" + digits;
}

// Stores one option and returns false with sError filled when its value is refused. Text options
// are stored unchecked here, because check tests them later together with those from the
// environment. An option given twice keeps the last value.
bool CSimOptions::take(int nCode, const char* sArg, std::string& sError)
{
    switch (nCode) {
    case kHost: m_sHost = sArg; return true;
    case kPort: return parseInt(sArg, 1, 65535, m_nPort) || invalid(sError, "port", sArg);
    case kCount: return parseInt(sArg, 1, 100000, m_nCount) || invalid(sError, "count", sArg);
    case kIdPrefix: m_sIdPrefix = sArg; return true;
    case kType: m_sType = sArg; return true;
    case kDeviceName: m_sDeviceName = sArg; return true;
    case kUser: m_sUser = sArg; return true;
    case kPassword: m_sPassword = sArg; return true;
    case kHeartbeat:
        return parseSeconds(sArg, m_nHeartbeatMs) || invalid(sError, "heartbeat", sArg);
    case kDuration:
        return parseSeconds(sArg, m_nDurationMs) || invalid(sError, "duration", sArg);
    case kWarnEvery:
        return parseSeconds(sArg, m_nWarnEveryMs) || invalid(sError, "warn-every", sArg);
    case kWarnCode:
        // Stored before it is tested, which does no harm as a refusal ends Parse. The test wants
        // exactly one character, and looks at the second only if the first is not the terminator.
        m_cWarnCode = sArg[0];
        return (sArg[0] != '\0' && sArg[1] == '\0' && fitsFrame(sArg)) ||
               invalid(sError, "warn-code", sArg);
    case kSensor: m_bSensor = true; return true;
    case kNominalVoltage:
        return parseDouble(sArg, 1, 1000, m_dNominalVoltage) ||
               invalid(sError, "nominal-voltage", sArg);
    case kConnectRate:
        return parseInt(sArg, 1, 1000000, m_nConnectRate) || invalid(sError, "connect-rate", sArg);
    case kReconnect: m_bReconnect = true; return true;
    case kReconnectDelay:
        return parseInt(sArg, 0, 3600000, m_nReconnectDelayMs) ||
               invalid(sError, "reconnect-delay", sArg);
    case kWriteGap:
        return parseInt(sArg, 0, 1000, m_nWriteGapMs) || invalid(sError, "write-gap", sArg);
    case kQuiet: m_bQuiet = true; return true;
    case kTimestamps: m_bTimestamps = true; return true;
    default: return takeFault(nCode, sArg, sError);
    }
}

bool CSimOptions::takeFault(int nCode, const char* sArg, std::string& sError)
{
    CSimFaults& f = m_faults;
    switch (nCode) {
    // Both delay options write the same field, so the later one would silently win. The two flags
    // remember which were given, and check refuses the pair.
    case kReplyDelay:
        m_bReplyDelay = true;
        return parseInt(sArg, 0, 3600000, f.m_nReplyDelayMs) ||
               invalid(sError, "reply-delay", sArg);
    case kLateReply:
        m_bLateReply = true;
        return parseInt(sArg, 0, 3600000, f.m_nReplyDelayMs) ||
               invalid(sError, "late-reply", sArg);
    case kNoReply: f.m_bNoReply = true; return true;
    case kBadChecksum: f.m_bBadChecksum = true; return true;
    case kSplit: f.m_bSplit = true; return true;
    case kDisconnectAfter:
        return parseSeconds(sArg, f.m_nDisconnectAfterMs) ||
               invalid(sError, "disconnect-after", sArg);
    case kFaultRatio:
        return parseDouble(sArg, 0, 1, f.m_dRatio) || invalid(sError, "fault-ratio", sArg);
    // Reached by a code that is in kOptions but has no case in either switch, for instance after
    // adding an option to the table alone.
    default: sError = "unhandled option"; return false;
    }
}

// Runs once all arguments are in, so the order in which they were given does not matter. It stops
// at the first broken rule and changes no setting.
bool CSimOptions::check(std::string& sError) const
{
    if (m_sUser.empty() || m_sPassword.empty()) {
        sError = "no login user or password: give --user and --password, or set "
                 "PDULINK_DEVICE_USER and PDULINK_DEVICE_PASSWORD";
        return false;
    }
    if (!fitsFrame(m_sIdPrefix) || !fitsFrame(m_sType) || !fitsFrame(m_sDeviceName) ||
        !fitsFrame(m_sUser)) {
        sError = "--id-prefix, --type, --device-name and --user may not hold blanks, quotes or "
                 "control characters";
        return false;
    }
    // Apart from the other texts because the password may have come from the environment, where no
    // option name would help the user find it.
    if (!fitsFrame(m_sPassword)) {
        sError = "the password may not hold blanks, quotes or control characters";
        return false;
    }
    // parseSeconds lets 0 through, which for --duration means no limit, but a heartbeat needs a
    // real interval. Values that round to 0 ms are caught here too.
    if (m_nHeartbeatMs <= 0) {
        sError = "--heartbeat must be above 0";
        return false;
    }
    if (m_bReplyDelay && m_bLateReply) {
        sError = "--reply-delay and --late-reply exclude each other";
        return false;
    }
    return true;
}
