#ifndef PDULINK_TESTS_SERVICEFIXTURE_H
#define PDULINK_TESTS_SERVICEFIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "FakeDevice.h"
#include "pdulink.h"

// Runs the service on a port the system picks, with the device credentials ops / secret, and
// stops it after the test, once every connection of the test has ended. Each test runs in a
// process of its own, so the library's singletons start fresh; run repeated in one process
// (--gtest_repeat), a test still meets none of the previous one's connections.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Polls `condition` until it holds or the timeout passes; true when it held.
    template <class Condition>
    static bool WaitUntil(Condition condition,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Starts the service on a port the system picks (again, after a stop in the test) and keeps
    // that port in m_nPort; false when it did not start. Only a test of the same port takes the
    // old number again: between the stop and the start the system may give it to any other
    // process that binds port 0.
    bool StartOnAnyPort();

    // The device map holds an entry under id.
    static bool IsRegistered(const std::string& id);
    // Waits until the device map holds (or no longer holds) an entry under id.
    static bool WaitRegistered(const std::string& id, bool bWanted = true);

    // A fake device logged in under id and registered; null (with a test failure) otherwise.
    std::unique_ptr<CFakeDevice> LogIn(const std::string& id,
                                       const std::string& device = "rack-a");

    std::uint16_t m_nPort = 0;
};

// The service with one device, dev-01, logged in.
class LoggedInFixture : public ServiceFixture {
protected:
    void SetUp() override;

    std::unique_ptr<CFakeDevice> m_pDevice;
};

#endif
