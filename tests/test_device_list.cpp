// The device list as the host reads it: the exact JSON text and the buffer and length rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceConnection.h"
#include "FakeDevice.h"
#include "PduMan.h"
#include "ServiceFixture.h"

namespace {
// The trailing newline is part of the text and counts in the reported length; a terminating NUL
// does not.
const std::string sOne =
    "[{\"device\":\"rack-a\",\"id\":\"dev-01\",\"ip\":\"127.0.0.1\",\"type\":\"1\",\"user\":\"ops\"}]\n";

struct Listing {
    int nResult;
    int nLength;
    std::string text;  // the whole buffer, capacity bytes and a few more
};

// Lists into a buffer of `capacity` bytes followed by guard bytes, all preset to 'x'.
Listing list(int capacity)
{
    // Zero and negative capacities still get the 4 guard bytes, so a stray write shows up in the
    // returned text.
    std::vector<char> buf(static_cast<std::size_t>(capacity > 0 ? capacity : 0) + 4, 'x');
    int length = capacity;
    // `length` carries the capacity in and the text's length out.
    int result = pdu_get_device_list(buf.data(), &length);
    return {result, length, std::string(buf.begin(), buf.end())};
}
}  // namespace

class DeviceList : public ServiceFixture {};

TEST_F(DeviceList, EmptyMapGivesMinusFourAndLeavesTheLength)
{
    Listing l = list(100);
    EXPECT_EQ(l.nResult, PDU_E_NO_DEVICES);
    EXPECT_EQ(l.nLength, 100);
    EXPECT_EQ(l.text, std::string(104, 'x'));
}

TEST_F(DeviceList, OneDeviceFitsWithAndWithoutItsNul)
{
    auto device = LogIn("dev-01");
    int n = static_cast<int>(sOne.size());

    Listing roomy = list(100);
    EXPECT_EQ(roomy.nResult, PDU_OK);
    EXPECT_EQ(roomy.nLength, n);
    // The unused capacity is filled with NULs, but the guard bytes past it stay untouched.
    EXPECT_EQ(roomy.text, sOne + std::string(100 - n, '\0') + "xxxx");

    // With capacity exactly n there is no room for a NUL: the call still succeeds, and only the
    // length marks the end.
    Listing exact = list(n);
    EXPECT_EQ(exact.nResult, PDU_OK);
    EXPECT_EQ(exact.nLength, n);
    EXPECT_EQ(exact.text, sOne + "xxxx");

    // Too small a buffer is left unwritten, and the length returned is the one a retry needs.
    for (int capacity : {n - 1, 1, 0, -5}) {
        Listing tight = list(capacity);
        EXPECT_EQ(tight.nResult, PDU_E_BUFFER) << capacity;
        EXPECT_EQ(tight.nLength, n) << capacity;
        EXPECT_EQ(tight.text, std::string(static_cast<std::size_t>(std::max(capacity, 0)) + 4, 'x'));
    }
}

TEST_F(DeviceList, DevicesComeInByteOrderOfTheirIdentifiers)
{
    // Logged in out of order, so arrival order can't pass; '1' sorts before '9', putting dev-10
    // ahead of dev-9.
    auto a = LogIn("dev-9");
    auto b = LogIn("dev-10");
    auto c = LogIn("dev-02");
    Listing l = list(1000);
    ASSERT_EQ(l.nResult, PDU_OK);
    std::size_t p10 = l.text.find("dev-10"), p02 = l.text.find("dev-02"), p9 = l.text.find("dev-9");
    EXPECT_LT(p02, p10);
    EXPECT_LT(p10, p9);
}

TEST_F(DeviceList, DeviceTextsAreEscaped)
{
    auto device = LogIn("dev-01", "ra\"ck\\7");
    Listing l = list(1000);
    ASSERT_EQ(l.nResult, PDU_OK);
    EXPECT_NE(l.text.find("\"device\":\"ra\\\"ck\\\\7\""), std::string::npos) << l.text;
}

TEST_F(DeviceList, EntriesThatAreNotOnlineListAsNull)
{
    auto device = LogIn("dev-01");
    // The entry stays in the map with only its flag cleared, so the result is PDU_OK, not
    // PDU_E_NO_DEVICES.
    CPduMan::GetInstance()->FindDevice("dev-01")->m_bOnline = false;
    Listing l = list(100);
    EXPECT_EQ(l.nResult, PDU_OK);
    EXPECT_EQ(l.nLength, 5);
    // The explicit 6 keeps the NUL after the five text bytes in the comparison.
    EXPECT_EQ(l.text.substr(0, 6), std::string("null\n\0", 6));
}
