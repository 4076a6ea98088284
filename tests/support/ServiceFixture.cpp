#include "ServiceFixture.h"

#include "DeviceServer.h"
#include "PduMan.h"

void ServiceFixture::SetUp()
{
    ASSERT_EQ(pdu_set_device_credentials("ops", "secret"), PDU_OK);
    ASSERT_EQ(pdu_startsrv(0), PDU_OK);
    m_nPort = CDeviceServer::GetInstance()->port();
}

void ServiceFixture::TearDown() { pdu_stopsrv(); }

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

#if defined(__SANITIZE_THREAD__)
// Poco counts the owners of a socket in its own library, which the thread sanitizer does not
// instrument: when the acceptor thread lets go of an accepted socket last, after the connection
// closed it on its worker thread, the release looks unordered with that close although Poco's
// atomic count orders them.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:Poco::Net::TCPServer::run\n";
}
#endif
