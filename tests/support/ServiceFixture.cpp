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
