// pdulinkd: the long-running host of the pdulink library. It holds the device connections
// and serves people and programs over HTTP.
#include <fstream>
#include <iostream>
#include <string>

#include "App.h"
#include "config/ConfigLoader.h"
#include "model/TokenTable.h"

namespace {

// Goes to standard output with exit 0 when asked for, and to standard error with exit 2 when the
// command line is wrong.
const char* const sUsage =
    "usage: pdulinkd --config FILE [--ready-file FILE]\n"
    "                                     run with this config; once serving, write the bound\n"
    "                                     addresses (ports chosen for 0 included) as JSON\n"
    "       pdulinkd --check-config FILE  check it: exit 0, or print each error and exit 1\n"
    "       pdulinkd --hash-token         print a new random token and its SHA-256\n"
    "       pdulinkd --version\n";

// 32 random bytes as 64 hex digits; only its hash goes into the config.
int hashToken()
{
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::array<unsigned char, 32> bytes{};
    // A short read also fails, so a token is never made from a partly filled array.
    if (!random.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
        std::cerr << "pdulinkd: cannot read /dev/urandom\n";
        return 1;
    }
    std::string token = pdulinkd::CTokenTable::hex(bytes);
    // The hash is taken over the 64 hex characters as printed, not over the 32 raw bytes, so a
    // check has to hash the token's text.
    std::cout << "token:  " << token << "\n"
              << "sha256: " << pdulinkd::CTokenTable::hex(pdulinkd::CTokenTable::sha256(token))
              << "\n";
    return 0;
}

// Loads and checks the config; prints every error as FILE:LINE: KEY: MESSAGE.
bool loadConfig(const std::string& path, pdulinkd::SConfig& config)
{
    pdulinkd::CConfigLoader loader(PDULINKD_WEB_ROOT);
    bool ok = loader.load(path, config);
    // A copy, so that checkBuild can add its errors to those of the loader. It runs only on a
    // config that loaded, and its errors alone are enough to make this function fail.
    std::vector<pdulinkd::SConfigError> errors = loader.errors();
    if (ok) pdulinkd::CApp::checkBuild(config, errors);
    for (const auto& e : errors) {
        std::cerr << path << ":" << e.line << ": " << (e.key.empty() ? "" : e.key + ": ")
                  << e.message << "\n";
    }
    return errors.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    // With no argument the option is empty, matches nothing below and leads to the usage text.
    std::string option = argc > 1 ? argv[1] : "";
    if (argc == 2 && option == "--hash-token") return hashToken();
    if (argc == 2 && option == "--version") {
        std::cout << "pdulinkd " << PDULINKD_VERSION << "\n";
        return 0;
    }
    if (argc == 2 && (option == "--help" || option == "-h")) {
        std::cout << sUsage;
        return 0;
    }
    // The count includes the program name: 3 for "--config FILE", 5 with "--ready-file FILE".
    // argv[3] is read only when there are 5.
    bool run = option == "--config" &&
               (argc == 3 || (argc == 5 && std::string(argv[3]) == "--ready-file"));
    if (!run && !(argc == 3 && option == "--check-config")) {
        std::cerr << sUsage;
        return 2;
    }
    pdulinkd::SConfig config;
    // In both remaining modes argv[2] is the config file, so a run goes through the same checks as
    // --check-config and doesn't start after an error.
    if (!loadConfig(argv[2], config)) return 1;
    if (option == "--check-config") {
        std::cout << argv[2] << ": ok\n";
        return 0;
    }
    // Must come before the CApp exists: a new thread inherits its creator's signal mask, so a mask
    // set here also holds in threads started later.
    pdulinkd::CApp::blockSignals();
    // The config is moved and not usable afterwards. Without --ready-file the path is empty, and
    // the value of run() becomes the exit status.
    return pdulinkd::CApp(std::move(config), argc == 5 ? argv[4] : "").run();
}
