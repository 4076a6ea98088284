// The config loader on files an operator may get wrong: each is refused with an error on the
// line of its key, in bounded time, whatever the files it names are.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../../daemon/config/ConfigLoader.h"

using namespace pdulinkd;

namespace {

// Gives the config loader one faulty TOML text per row and expects a single error with the right
// line, key and message. The fixture makes a temporary directory before each row and clears it
// afterwards; the config is written there beside the files it names. Names like "fifo" are
// relative, so the loader must look them up from the config's directory.
struct SConfigCase {
    const char* name;
    std::string text;
    int line;
    const char* key;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const SConfigCase& c) { return out << c.name; }

// A directory of its own holding the config, a FIFO and a password whose line never ends.
class ConfigFiles : public testing::TestWithParam<SConfigCase> {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/pdulinkd-config-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        // Nothing opens the writing end, so a loader that simply opened this for reading would
        // block for good.
        ASSERT_EQ(mkfifo((m_dir + "/fifo").c_str(), 0600), 0);
        std::ofstream(m_dir + "/long") << std::string(5000, 'x') << "\n";
    }

    void TearDown() override
    {
        // rmdir removes only an empty directory, so a file added to the fixture must be listed
        // here too.
        for (const char* name : {"fifo", "long", "pdulinkd.toml"})
            unlink((m_dir + "/" + name).c_str());
        rmdir(m_dir.c_str());
    }

    std::string m_dir;
};

TEST_P(ConfigFiles, AreRefusedOnTheLineOfTheirKey)
{
    const SConfigCase& c = GetParam();
    const std::string path = m_dir + "/pdulinkd.toml";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // loader opens it.
    std::ofstream(path) << c.text;
    CConfigLoader loader("/usr/share/pdulink/web");
    SConfig config;
    ASSERT_FALSE(loader.load(path, config));
    // Stops the test before errors()[0] is read from an empty list.
    ASSERT_EQ(loader.errors().size(), 1u);
    const SConfigError& e = loader.errors()[0];
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.key, c.key);
    EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
}

INSTANTIATE_TEST_SUITE_P(
    Loader, ConfigFiles,
    testing::Values(
        SConfigCase{"PasswordFromDevZero",
                    "[devices]\nuser = \"ops\"\npassword_file = \"/dev/zero\"\n", 3,
                    "devices.password_file", "/dev/zero is not a regular file"},
        SConfigCase{"PasswordFromAFifo", "[devices]\nuser = \"ops\"\npassword_file = \"fifo\"\n",
                    3, "devices.password_file", "fifo is not a regular file"},
        SConfigCase{"PasswordLineOver4KiB",
                    "[devices]\nuser = \"ops\"\npassword_file = \"long\"\n", 3,
                    "devices.password_file", "is over 4096 bytes"},
        SConfigCase{"CertificateFromAFifo",
                    "[http]\ntls_cert = \"fifo\"\ntls_key = \"long\"\n", 2,
                    "http.tls_cert", "fifo is not a regular file"},
        SConfigCase{"TomlThatDoesNotParse", "[devices]\nport = 4601\nuser = = \"ops\"\n", 3, "",
                    "could not determine value type"}),
    [](const testing::TestParamInfo<SConfigCase>& row) { return std::string(row.param.name); });

}  // namespace
