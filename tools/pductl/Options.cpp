/*
 * Fills the option fields in one left-to-right pass over argv, then completes the credentials and
 * server settings from the environment. The first bad argument ends the parse with a message in
 * m_sError, and fields set before it keep their values. Rules that join several options are
 * checked only after the loop, so the order of the options does not matter.
 */
#include "Options.h"

#include <cstdlib>

namespace {
// An unset variable comes back as an empty string, because a std::string must not be built from
// null. Callers therefore treat unset and empty alike.
std::string fromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}
}  // namespace

const char* COptions::usage()
{
    return "usage: pductl [options] [command [args] [; command ...]]\n"
           "  --port N          port the service listens on (default 4601; 0: one the\n"
           "                    system picks); 'pductl: listening on port N' on standard\n"
           "                    error names the port once the service listens\n"
           "  --user NAME       user that device logins must carry\n"
           "  --password TEXT   password that device logins must carry\n"
           "                    (default: PDULINK_DEVICE_USER / PDULINK_DEVICE_PASSWORD)\n"
           "  --server URL      send the commands to a running pdulinkd (http:// or https://)\n"
           "  --token TOKEN     its API token (default: PDULINK_SERVER / PDULINK_TOKEN)\n"
           "  --json            one JSON object per line instead of tables\n"
           "  --script FILE     run the commands of FILE ('-' for standard input)\n"
           "  --keep-going      run the remaining commands after one failed\n"
           "  --help            this text\n"
           "Without a script or commands, commands are read from standard input\n"
           "(with a prompt on a terminal). Type 'help' for the commands.\n";
}

bool COptions::parse(int argc, char** argv)
{
    bool bUser = false;
    bool bPassword = false;
    std::string port;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            m_bHelp = true;
        } else if (arg == "--json") {
            m_bJson = true;
        } else if (arg == "--keep-going" || arg == "-k") {
            m_bKeepGoing = true;
        } else if (arg == "--port") {
            if (!takeValue(argc, argv, i, arg, port) || !parsePort(port)) return false;
        } else if (arg == "--user") {
            if (!takeValue(argc, argv, i, arg, m_sUser)) return false;
            bUser = true;
        } else if (arg == "--password") {
            if (!takeValue(argc, argv, i, arg, m_sPassword)) return false;
            bPassword = true;
        } else if (arg == "--server") {
            if (!takeValue(argc, argv, i, arg, m_sServer)) return false;
        } else if (arg == "--token") {
            if (!takeValue(argc, argv, i, arg, m_sToken)) return false;
        } else if (arg == "--script") {
            if (!takeValue(argc, argv, i, arg, m_sScript)) return false;
        } else if (arg.rfind("--", 0) == 0) {
            m_sError = "unknown option " + arg;
            return false;
        } else {
            // The first word that is no option takes the rest of argv, so options have to come
            // before the commands: "list --json" becomes the command text "list --json " and
            // leaves m_bJson false. The inner loop moves i to argc, which also ends the outer
            // loop.
            for (; i < argc; ++i) m_sCommands += std::string(argv[i]) + " ";
        }
    }
    // Entered only when exactly one of the two was given: --user alone takes its password from
    // PDULINK_DEVICE_PASSWORD. With neither given, both fields stay empty and m_bCredentials stays
    // false.
    if (bUser != bPassword) {
        // One half from the command line and the other from the environment.
        if (!bUser) m_sUser = fromEnvironment("PDULINK_DEVICE_USER");
        if (!bPassword) m_sPassword = fromEnvironment("PDULINK_DEVICE_PASSWORD");
        if (m_sUser.empty() || m_sPassword.empty()) {
            m_sError = "--user and --password go together (or set the environment variables)";
            return false;
        }
    }
    m_bCredentials = bUser || bPassword;
    if (m_sServer.empty()) m_sServer = fromEnvironment("PDULINK_SERVER");
    if (m_sToken.empty()) m_sToken = fromEnvironment("PDULINK_TOKEN");
    // Tested after the environment fallback, so a server named only by PDULINK_SERVER conflicts
    // with --user as well.
    if (!m_sServer.empty() && m_bCredentials) {
        m_sError = "--user and --password configure a service started here, not --server";
        return false;
    }
    return true;
}

bool COptions::takeValue(int argc, char** argv, int& i, const std::string& name,
                         std::string& value)
{
    if (i + 1 >= argc) {
        m_sError = name + " needs a value";
        return false;
    }
    // Moving the caller's i past the value keeps the loop from reading it as an option. The next
    // word is taken whatever it looks like: "--user --json" sets the user to "--json".
    value = argv[++i];
    return true;
}

bool COptions::parsePort(const std::string& text)
{
    char* end = nullptr;
    long port = std::strtol(text.c_str(), &end, 10);
    // The end pointer must reach the terminator, which refuses "80x". Empty text needs its own
    // test because the pointer is at the terminator there too. A number too large for long is
    // clamped by strtol and then fails the range check.
    if (text.empty() || *end != '\0' || port < 0 || port > 65535) {
        m_sError = "--port wants a number from 0 to 65535, not '" + text + "'";
        return false;
    }
    m_nPort = static_cast<int>(port);
    return true;
}
