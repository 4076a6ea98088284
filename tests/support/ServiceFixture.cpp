#include "ServiceFixture.h"

#include "DeviceServer.h"
#include "PduMan.h"

void ServiceFixture::SetUp()
{
    ASSERT_EQ(pdu_set_device_credentials("ops", "secret"), PDU_OK);
    ASSERT_TRUE(StartOnAnyPort());
}

// A stop closes the connections and returns; each ends on a worker afterwards and tells the
// host then. Waiting for the last of them keeps a late offline event of this test out of the
// next one's callback log when tests repeat in one process.
void ServiceFixture::TearDown()
{
    pdu_stopsrv();
    EXPECT_TRUE(CDeviceServer::GetInstance()->registry().waitEmpty(std::chrono::seconds(10)));
}

bool ServiceFixture::StartOnAnyPort()
{
    if (pdu_startsrv(0) != PDU_OK) return false;
    m_nPort = static_cast<std::uint16_t>(pdu_get_port());
    return m_nPort != 0;
}

bool ServiceFixture::IsRegistered(const std::string& id)
{
    return CPduMan::GetInstance()->FindDevice(id.c_str()) != nullptr;
}

bool ServiceFixture::WaitRegistered(const std::string& id, bool bWanted)
{
    return WaitUntil([&] { return IsRegistered(id) == bWanted; });
}

std::unique_ptr<CFakeDevice> ServiceFixture::LogIn(const std::string& id, const std::string& device)
{
    auto connection = std::make_unique<CFakeDevice>(m_nPort);
    connection->SendFrame(CFakeDevice::LoginBody(id, "ops", "secret", "1", device));
    bool bAnswered = connection->ReadBytes(16) == "Login Successful";
    EXPECT_TRUE(bAnswered) << id;
    bool bRegistered = bAnswered && WaitRegistered(id);
    EXPECT_TRUE(bRegistered) << id;
    return bRegistered ? std::move(connection) : nullptr;
}

void LoggedInFixture::SetUp()
{
    ServiceFixture::SetUp();
    m_pDevice = LogIn("dev-01");
    ASSERT_TRUE(m_pDevice);
}
