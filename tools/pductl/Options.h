#ifndef PDUCTL_OPTIONS_H
#define PDUCTL_OPTIONS_H

#include <string>
#include <vector>

// What the command line asks for. Credentials given here win over the environment variables
// that the library reads itself at start; the password is kept only to hand it to the library.
class COptions {
public:
    // Fills the options from argv; false with a message in error() when they make no sense.
    bool parse(int argc, char** argv);
    const std::string& error() const { return m_sError; }
    static const char* usage();

    bool m_bHelp = false;
    bool m_bJson = false;
    bool m_bKeepGoing = false;
    int m_nPort = 4601;  // 0: the system picks one; main prints the port bound
    std::string m_sUser;
    std::string m_sPassword;
    bool m_bCredentials = false;
    std::string m_sScript;
    // A running pdulinkd to send the commands to instead of starting the service here, and
    // the API token for it (only ever sent in the Authorization header).
    std::string m_sServer;
    std::string m_sToken;
    // The trailing arguments joined by blanks; ";" separates commands, as in a script line.
    std::string m_sCommands;

private:
    bool takeValue(int argc, char** argv, int& i, const std::string& name, std::string& value);
    bool parsePort(const std::string& text);

    std::string m_sError;
};

#endif
