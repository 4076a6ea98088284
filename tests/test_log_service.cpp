// The run log as the host switches it: every library message on standard output and in
// ./runlog.txt, never a password, and off again after a stop.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "FakeDevice.h"
#include "LinkSettings.h"
#include "LogGlobals.h"
#include "ServiceFixture.h"

namespace {
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

// Runs in a fresh temporary working directory: pdu_set_log(1) writes ./runlog.txt.
class LogService : public ServiceFixture {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/pdulink-logsvc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_sDir = pattern;
        ASSERT_EQ(chdir(m_sDir.c_str()), 0);
        ServiceFixture::SetUp();
    }
    void TearDown() override
    {
        ServiceFixture::TearDown();
        std::string command = "rm -rf " + m_sDir;
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string m_sDir;
};

TEST_F(LogService, LoginIsLoggedOnTheConsoleAndInTheFileWithoutItsPassword)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(pdu_set_log(1), PDU_OK);
    {
        CFakeDevice device(m_nPort);
        ASSERT_EQ(device.Login("dev-01", "ops", "secret"), "Login Successful");
        ASSERT_TRUE(WaitRegistered("dev-01"));
    }
    ASSERT_TRUE(WaitRegistered("dev-01", false));
    // A stop leaves queued records for the next writer: let this one catch up first.
    ASSERT_TRUE(WaitUntil(
        [] { return readFile("runlog.txt").find("receive len:0") != std::string::npos; }));
    ASSERT_EQ(pdu_set_log(0), PDU_OK);
    std::string console = testing::internal::GetCapturedStdout();
    std::string file = readFile("runlog.txt");

    const std::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\]:receive data:START login )"
                          R"(id='dev-01' type='1' device='rack-a' user='ops' password= check='\d+' END)");
    EXPECT_TRUE(std::regex_search(console, line)) << console;
    EXPECT_TRUE(std::regex_search(file, line)) << file;
    EXPECT_NE(file.find("]:ParsePackage Result:0,login\n"), std::string::npos);
    EXPECT_EQ(console.find("secret"), std::string::npos);
    EXPECT_EQ(file.find("secret"), std::string::npos);
    // Every file line is one "[time]:message" line, in the order the console printed them.
    std::istringstream lines(file);
    for (std::string l; std::getline(lines, l);) {
        if (l.empty() || l[0] != '[') continue;
        EXPECT_NE(console.find(l + "\n"), std::string::npos) << l;
    }
}

TEST_F(LogService, SwitchingOnTwiceStartsOneWriterAndOffStopsEverything)
{
    ASSERT_EQ(pdu_set_log(1), PDU_OK);
    ASSERT_EQ(pdu_set_log(1), PDU_OK);
    EXPECT_TRUE(runlog.isStarted());
    for (int value : {0, 2, -1}) {
        EXPECT_EQ(pdu_set_log(value), PDU_OK);
        EXPECT_FALSE(runlog.isStarted());
        EXPECT_FALSE(runlog.mightWrite(nLogLevel));
    }
}

TEST_F(LogService, StopSwitchesTheLogOff)
{
    ASSERT_EQ(pdu_set_log(1), PDU_OK);
    pdu_stopsrv();
    EXPECT_FALSE(runlog.isStarted());
    EXPECT_FALSE(runlog.mightWrite(nLogLevel));
    std::string before = readFile("runlog.txt");
    writelog(1, "test", "test", 1, "%s", "after the stop");
    EXPECT_EQ(readFile("runlog.txt"), before);
    // The stop switches the log off first, so its own closing line is not written.
    EXPECT_EQ(before.find("server stoped..."), std::string::npos);
}

// A password cut across two reads at any position reaches neither the console nor the file:
// the mask works on whole frames after reassembly. The same for wrong guesses, which hold a
// blank here.
TEST_F(LogService, PasswordCutAtEveryPositionIsNeverLogged)
{
    CLinkSettings settings;
    settings.refusalDelay = std::chrono::milliseconds(1);
    settings.refusalDelayMax = std::chrono::milliseconds(1);
    CLinkSettings::Set(settings);
    ASSERT_EQ(pdu_add_device_credentials("dev-01", "ops", "Zq9Xv7"), PDU_OK);
    testing::internal::CaptureStdout();
    ASSERT_EQ(pdu_set_log(1), PDU_OK);
    const std::string right = CFakeDevice::Frame(CFakeDevice::LoginBody("dev-01", "ops", "Zq9Xv7"));
    const std::string guess = CFakeDevice::Frame(CFakeDevice::LoginBody("dev-01", "ops", "Gu3 Wr0"));
    CFakeDevice device(m_nPort);
    for (std::size_t cut = 1; cut < right.size(); ++cut) {
        device.Send(right.substr(0, cut));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));  // two reads, not one
        device.Send(right.substr(cut) + "\n");
        ASSERT_EQ(device.ReadBytes(16), "Login Successful") << cut;
    }
    for (std::size_t cut = 1; cut < guess.size(); cut += 3) {
        CFakeDevice guesser(m_nPort);
        guesser.Send(guess.substr(0, cut));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        guesser.Send(guess.substr(cut) + "\n");
        ASSERT_TRUE(guesser.WaitClosed(std::chrono::seconds(2))) << cut;
    }
    ASSERT_TRUE(WaitUntil([] {
        return readFile("runlog.txt").find("login refused: id 'dev-01' from 127.0.0.1: "
                                           "credentials") != std::string::npos;
    }));
    ASSERT_EQ(pdu_set_log(0), PDU_OK);
    const std::string console = testing::internal::GetCapturedStdout();
    const std::string file = readFile("runlog.txt");
    for (const char* secret : {"Zq9", "Xv7", "Gu3", "Wr0"}) {
        EXPECT_EQ(console.find(secret), std::string::npos) << secret;
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(file.find("password= check="), std::string::npos);
}
