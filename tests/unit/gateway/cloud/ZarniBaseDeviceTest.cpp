/*
 * Tests for `ZarniBaseDevice` setup and identity. They cover the broker address and MQTT client a
 * gateway builds from the shared `Property` settings, and the absence of a client in slave run
 * mode and for sub-devices. They also cover MAC hex parsing into bytes, case-insensitive identity
 * checks, and the confirmed-name flag. Ticket issuing and single use are tested through a subclass
 * that exposes the protected helpers. `ClearDevice` is checked to reset the device.
 */
#include <string>

#include <gtest/gtest.h>

#include "Property.h"
#include "SettingKeys.h"
#include "ZarniBaseDevice.h"
#include "ZarniCloudLogin.h"
#include "ZarniDeviceClient.h"
#include "ZarniMQTTClientManager.h"

namespace {

// Opens the ticket helpers that a core or a sub-device uses in its ticket
// event.
class TicketDevice : public ZarniBaseDevice {
public:
    // Fixed as a sub-device, which is all the ticket helpers need.
    TicketDevice() : ZarniBaseDevice(E_DEVICE_TYPE_SUBDEVICE) {}
    using ZarniBaseDevice::IssueTicket;
    using ZarniBaseDevice::VerifyAndUseTicket;
};

class BaseDeviceTest : public ::testing::Test {
protected:
    // `Property` is a process-wide instance, so every test rewrites the keys it relies on. Run
    // mode 0 lets a gateway build its cloud client; the slave test overrides it.
    void SetUp() override
    {
        Property* property = Property::GetInstance();
        property->SetProperty(PropertyKey::kCmHost, "broker.example");
        property->SetProperty(PropertyKey::kCmPort, 8883);
        property->SetProperty(PropertyKey::kCmSsl, true);
        property->SetProperty(PropertyKey::kDetectedMode, 5);
        property->SetProperty(PropertyKey::kRunMode, 0);
    }
    // The manager goes while the test's logger still stands.
    void TearDown() override { ZarniMQTTClientManager::FreeInstance(); }
};

TEST_F(BaseDeviceTest, GatewayBuildsItsAddressIdentifierAndClient)
{
    ZarniBaseDevice gateway(E_DEVICE_TYPE_GATEWAY);
    // The 3 passed here appears in the MQTT client id as "A:3".
    ASSERT_EQ(0, gateway.InitDevice("pid", "pkey", "a1b2c3d4e5f6", "", 3, "cid", "ckey"));
    EXPECT_EQ("ssl://broker.example:8883", gateway.GetServerAddress());
    ZarniDeviceClient* client = gateway.GetDeviceClient();
    ASSERT_NE(nullptr, client);
    EXPECT_EQ("X:DEVICE;A:3;V:1;", client->GetMQTTClientID());
    // A MAC given in lower case is kept as upper-case hex.
    EXPECT_EQ("A1B2C3D4E5F6", client->GetMacHex());
    EXPECT_EQ(ZarniCloudLogin::DeviceClientId("pid", "a1b2c3d4e5f6", gateway.GetClientNumber()),
              gateway.GetDeviceClientID());
    EXPECT_EQ(ZarniMQTTClient::kDeviceClient, client->GetClientKind());
}

TEST_F(BaseDeviceTest, SlaveGatewayAndSubDevicesHaveNoCloudClient)
{
    // In slave run mode the gateway builds no client, and `StartDevice` returns `kNoClient`
    // without marking the device started.
    Property::GetInstance()->SetProperty(PropertyKey::kRunMode, ZarniBaseDevice::kRunModeSlave);
    ZarniBaseDevice slave(E_DEVICE_TYPE_GATEWAY);
    slave.InitDevice("pid", "pkey", "A1B2C3D4E5F6", "", 1, "", "");
    EXPECT_EQ(nullptr, slave.GetDeviceClient());
    EXPECT_EQ(ZarniBaseDevice::kNoClient, slave.StartDevice());
    EXPECT_FALSE(slave.IsStarted());

    ZarniBaseDevice sub(E_DEVICE_TYPE_SUBDEVICE);
    sub.InitDevice("pid", "pkey", "0A0B0C", "", 1, "", "");
    EXPECT_EQ(nullptr, sub.GetDeviceClient());
    // A sub-device's client id is its MAC text as given.
    EXPECT_EQ("0A0B0C", sub.GetDeviceClientID());
}

// 12 hex digits give 6 bytes: a 4-byte buffer is too small, and an 8-byte one succeeds with length
// set to 6 and 0xF6 last. "A1B" yields 1 byte, so the odd trailing digit is dropped. "A" is too
// short for any byte, and non-hex "ZZ" yields 0 bytes.
TEST_F(BaseDeviceTest, MacBytesAndTheirBuffer)
{
    ZarniBaseDevice device(E_DEVICE_TYPE_SUBDEVICE);
    device.SetMacHex("A1B2C3D4E5F6");
    unsigned char small[4];
    int length = sizeof(small);
    EXPECT_EQ(ZARNI_ERR_BUFFER_TOO_SMALL, device.GetMacPtr(small, length));
    unsigned char buffer[8];
    length = sizeof(buffer);
    ASSERT_EQ(0, device.GetMacPtr(buffer, length));
    EXPECT_EQ(6, length);
    EXPECT_EQ(0xF6, buffer[5]);

    device.SetMacHex("A1B");
    EXPECT_EQ(1, device.GetMacPtrLen());
    device.SetMacHex("A");
    EXPECT_EQ(ZarniBaseDevice::kMacTooShort, device.GetMacPtr(buffer, length));
    device.SetMacHex("ZZ");
    EXPECT_EQ(0, device.GetMacPtrLen());
}

TEST_F(BaseDeviceTest, IdentityComparesWithoutCase)
{
    ZarniBaseDevice device(E_DEVICE_TYPE_SUBDEVICE);
    device.InitDevice("PidX", "k", "a1b2c3", "", 1, "", "");
    EXPECT_TRUE(device.EqualToInfo("pidx", "A1B2C3"));
    EXPECT_FALSE(device.EqualToInfo("pidy", "A1B2C3"));
    EXPECT_TRUE(device.EqualToMac("A1b2C3"));
}

// A plain `SetDeviceName` only feeds the init name; `GetDeviceName` stays empty until
// `SetDeviceNameAndCheck` confirms a name. Passing nullptr clears the confirmed flag and the init
// name.
TEST_F(BaseDeviceTest, NameIsShownOnlyOnceTheCloudConfirmedIt)
{
    ZarniBaseDevice device(E_DEVICE_TYPE_SUBDEVICE);
    device.SetDeviceName("Hall");
    EXPECT_EQ("", device.GetDeviceName());
    EXPECT_EQ("Hall", device.GetDeviceNameForInit());
    device.SetDeviceNameAndCheck("Kitchen");
    EXPECT_EQ("Kitchen", device.GetDeviceName());
    device.SetDeviceNameAndCheck(nullptr);
    EXPECT_FALSE(device.IsDeviceNameCloudInit());
    EXPECT_EQ("", device.GetDeviceNameForInit());
}

// An issued record carries the ticket with result -1. The first verification returns the ticket
// and sets result 1. A second use of the same value returns 0 with result 0, as does a record
// whose value was never set.
TEST_F(BaseDeviceTest, TicketRecordsAreIssuedAndUsedOnce)
{
    TicketDevice device;
    ZarniCore_DeviceTicket issued;
    uint32_t ticket = device.IssueTicket(issued);
    EXPECT_EQ(ticket, issued.Value());
    EXPECT_EQ(-1, issued.result);

    ZarniCore_DeviceTicket check;
    check.SetValue(ticket);
    EXPECT_EQ(ticket, device.VerifyAndUseTicket(check));
    EXPECT_EQ(1, check.result);
    ZarniCore_DeviceTicket again;
    again.SetValue(ticket);
    EXPECT_EQ(0u, device.VerifyAndUseTicket(again));
    EXPECT_EQ(0, again.result);

    // Zero is no ticket, even for a device without an id.
    ZarniCore_DeviceTicket zero;
    EXPECT_EQ(0u, device.VerifyAndUseTicket(zero));
    EXPECT_EQ(0, zero.result);
}

// After `ClearDevice`, id, key, product, MAC and port are zero or empty, the client is gone, and
// `StartDevice` reports `kNoClient`.
TEST_F(BaseDeviceTest, ClearForgetsIdentityAndClient)
{
    ZarniBaseDevice gateway(E_DEVICE_TYPE_GATEWAY);
    gateway.InitDevice("pid", "pkey", "A1B2C3D4E5F6", "SN", 1, "", "");
    gateway.SetDeviceConnectInfo(100001, "key");
    gateway.ClearDevice();
    EXPECT_EQ(0, gateway.GetDeviceID());
    EXPECT_EQ("", gateway.GetDeviceKey());
    EXPECT_EQ("", gateway.GetProductID());
    EXPECT_EQ(0, gateway.GetMacPtrLen());
    EXPECT_EQ(0, gateway.GetCmPort());
    EXPECT_EQ(nullptr, gateway.GetDeviceClient());
    EXPECT_EQ(ZarniBaseDevice::kNoClient, gateway.StartDevice());
}

} // namespace
