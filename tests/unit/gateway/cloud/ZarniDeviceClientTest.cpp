/*
 * Exercises ZarniDeviceClient without a broker. The fixture builds a client from a device record
 * whose MAC buffer it owns, and a recording local side captures what the client publishes to the
 * local session topic. The tests check the order in which send methods reject input and the byte
 * layout of the local sync payload.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZarniCoreDataPointList.h"
#include "ZarniDeviceClient.h"

namespace {

class RecordingLocalSide : public IZarniLocalDeviceSide {
public:
    int LocalDeviceStart() override { return 0; }
    int LocalDeviceStop() override { return 0; }
    // Keeps only the topic template and a byte copy of the payload; the session id argument is
    // ignored.
    int PublishSessionTopic(const char* topic_template, int, const void* data, int length) override
    {
        topic = topic_template;
        payload.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + length);
        return 0;
    }

    std::string topic;
    std::vector<unsigned char> payload;
};

class DeviceClientTest : public ::testing::Test {
protected:
    std::unique_ptr<ZarniDeviceClient> MakeClient(std::vector<unsigned char> mac)
    {
        // The record holds a raw pointer into mac_, so the vector is kept in the fixture for as
        // long as the client lives.
        mac_ = std::move(mac);
        ZarniCore_Device record;
        record.mac = mac_.data();
        record.macLength = static_cast<int>(mac_.size());
        record.productId = "p";
        record.productIdLength = 1;
        record.secondVersion = 1;
        record.softwareVersion = 2;
        record.deviceType = E_DEVICE_TYPE_GATEWAY;
        // The address is port 1 on localhost, where nothing listens, so the client stays
        // unconnected.
        return std::make_unique<ZarniDeviceClient>(1001, "tcp://127.0.0.1:1", "X:DEVICE;A:2;V:1;", "", "", 0, record);
    }

    std::vector<unsigned char> mac_;
};

TEST_F(DeviceClientTest, SendingNeedsAMacAnIdAndALink)
{
    auto without_mac = MakeClient({});
    // An empty MAC is rejected before anything else is checked.
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, without_mac->CloudActivate());

    auto client = MakeClient({0xA1, 0xB2, 0xC3});
    uint8_t value = 1;
    ZarniCoreDataPointList list;
    list.Append(1, E_TYPE_BYTE, &value, 1);
    // Before any device id exists, every send reports the missing id. With an id passed as an
    // argument, the three calls below instead fail on the missing link.
    EXPECT_EQ(ZARNI_ERR_NO_DEVICE_ID, client->CloudOffline());
    EXPECT_EQ(ZARNI_ERR_NO_DEVICE_ID, client->CloudOnline(0));
    EXPECT_EQ(ZARNI_ERR_NO_DEVICE_ID, client->UpdateDataPoints(list.Head(), 0));
    EXPECT_EQ(ZARNI_ERR_NO_DEVICE_ID, client->GetCloudServerTime(0));
    EXPECT_EQ(ZARNI_ERR_NO_DEVICE_ID, client->SetCloudLogSwitch(0));
    EXPECT_EQ(ZARNI_ERR_NO_DEVICE_ID, client->ReportFirmwareUpgrade(0, 1, 1, 2));
    EXPECT_EQ(ZARNI_ERR_CLOUD_NOT_CONNECTED, client->GetCloudServerTime(5));
    EXPECT_EQ(ZARNI_ERR_CLOUD_NOT_CONNECTED, client->SetCloudLogSwitch(5));
    EXPECT_EQ(ZARNI_ERR_CLOUD_NOT_CONNECTED, client->ReportFirmwareUpgrade(5, 1, 1, 2));
    // Topics that map to no known type are rejected, whether or not they start with "$".
    EXPECT_EQ(ZARNI_ERR_TOPIC_TYPE_UNKNOWN, client->PublishMessage("$zz", "x", 1));
    EXPECT_EQ(ZARNI_ERR_TOPIC_TYPE_UNKNOWN, client->PublishMessage("plain/topic", "x", 1));

    // Online stores the id even while the link is down.
    EXPECT_NE(0, client->CloudOnline(7));
    EXPECT_EQ(7, client->GetDeviceID());
    EXPECT_EQ(std::vector<int>{7}, client->GetWatchedDevices());
    EXPECT_EQ(ZARNI_ERR_CLOUD_NOT_CONNECTED, client->UpdateDataPoints(list.Head(), 0));
    EXPECT_EQ(ZARNI_ERR_EMPTY_BLOCK, client->LocalUpdateDataPoints(nullptr, 0));
}

TEST_F(DeviceClientTest, LocalTwinCarriesTheTickCountAndTheSameBlock)
{
    auto client = MakeClient({0xA1, 0xB2, 0xC3});
    RecordingLocalSide local;
    client->SetLocalDeviceSide(&local);
    int16_t value = -2;
    ZarniCoreDataPointList list;
    list.Append(4, E_TYPE_INT16, &value, 2);
    // The cloud report fails without a link; the sync says so even though
    // the local side took it.
    client->CloudOnline(7);
    EXPECT_EQ(ZARNI_ERR_CLOUD_NOT_CONNECTED, client->SyncDataPoint(list.Head(), 0x0102030405060708ull));
    EXPECT_EQ("$zarni/device/{session_id}/datapoint/sync", local.topic);
    // Four leading bytes precede the datapoint block. The block holds one byte, the eight
    // tick-count bytes and five bytes for the single entry.
    ASSERT_EQ(4u + 1 + 8 + 5, local.payload.size());
    std::vector<unsigned char> block(local.payload.begin() + 4, local.payload.end());
    // The tick count appears big-endian after 0x68, followed by index 4 and, last, the int16 -2 as
    // FF FE.
    EXPECT_EQ((std::vector<unsigned char>{0x68, 1, 2, 3, 4, 5, 6, 7, 8, 0x04, 0x10, 0x02, 0xFF, 0xFE}), block);
    EXPECT_EQ(1, client->GetDataPoints().GetDataPointCount());
}

} // namespace
