#include <gtest/gtest.h>

#include <string>

#include "CloudTestSupport.h"
#include "DatabaseSchema.h"
#include "SubDeviceGateway.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "ZarniEventCenter.h"
#include "ZarniIdentifiers.h"
#include "ZarniSubDevice.h"

namespace {

// A gateway online at the stand-in with an empty device.db behind its
// sub-device manager.
class SubDeviceCloudTest : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The tables have to exist before LoadSubDevices reads the file, which starts with no
        // sub-devices.
        ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kDevice, dir_.path()));
        ASSERT_EQ(0, gateway_.Manager().LoadSubDevices(dir_.File("device.db")));
        std::string mac = UniqueMac();
        Json::Value device = standin_->Activate(GatewayProduct()["product_id"].asString(), mac);
        ASSERT_TRUE(device.isObject());
        gateway_id_ = device["device_id"].asInt();
        InitGateway(gateway_, mac);
        gateway_.SetDeviceConnectInfo(gateway_id_, device["device_key"].asString());
        BringOnline(gateway_);
        // The switch product; its datapoints are the template GiveTemplate publishes.
        product_ = SwitchProduct();
    }
    void TearDown() override
    {
        gateway_.CloseCloudClient();
        CloudTest::TearDown();
    }

    // Fills the device's datapoints from the product's template, as the
    // product manager's event does.
    void GiveTemplate(const ZarniSubDeviceManager::DevicePtr& device)
    {
        std::string pid = device->GetProductID();
        std::string json = product_["datapoints"].toStyledString();
        std::string mac = device->GetMacHex();
        // The event takes writable char pointers, hence the local copies; the check right after
        // shows that publishing fills the datapoints before it returns.
        ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_PRODUCT_DATAPOINTS, &pid[0], &json[0], &mac[0]);
        ASSERT_GT(device->GetDataPointCount(), 0);
    }

    // Reports a sub-device, waits until the platform has it online and its
    // set topic is subscribed.
    ZarniSubDeviceManager::DevicePtr BringSubDeviceOnline(const std::string& mac)
    {
        ZarniSubDeviceManager::DevicePtr device;
        EXPECT_EQ(0, gateway_.Manager().AddSubDevice(product_["product_id"].asString(), mac, 1, &device, false));
        Json::Value arguments;
        arguments["mac"] = mac;
        Json::Value online = Call("wait_online", arguments);
        EXPECT_TRUE(online["ok"].asBool());
        EXPECT_TRUE(gateway_.WaitFor([&] { return device->IsCloudOnline(); }));
        // Fixed topics, the gateway's online topics, the sub-device's.
        EXPECT_TRUE(WaitForSubscriptions(gateway_, 3));
        return device;
    }

    bool PlatformHasValue(int device_id, int index, bool value)
    {
        Json::Value arguments;
        arguments["device_id"] = device_id;
        const Json::Value record = Call("device", arguments)["device"];
        for (const Json::Value& point : record["datapoints"]) {
            if (point["index"].asInt() == index) {
                // The value counts only when it converts to a bool equal to value; an index not in
                // the record gives false.
                return point["value"].isConvertibleTo(Json::booleanValue) && point["value"].asBool() == value;
            }
        }
        return false;
    }

    // The platform records reports without telling anyone: asked again
    // until its record holds the value.
    bool WaitForPlatformValue(int device_id, int index, bool value)
    {
        // False when WaitUntil gives up before the record holds the value.
        return WaitUntil([&] { return PlatformHasValue(device_id, index, value); }, 15000, 50);
    }

    Json::Value Request(const std::string& cmd, int device_id, Json::Value arguments = Json::Value(Json::objectValue))
    {
        // Set last, so any device_id already in arguments is replaced.
        arguments["device_id"] = device_id;
        return Call(cmd, arguments);
    }

    TempDir dir_;
    SubDeviceGateway gateway_;
    int gateway_id_ = 0;
    Json::Value product_;
};

TEST_F(SubDeviceCloudTest, ActivatesWithTheGatewaysIdAndComesOnline)
{
    std::string mac = UniqueMac();
    ZarniSubDeviceManager::DevicePtr device = BringSubDeviceOnline(mac);
    ASSERT_TRUE(device);
    Json::Value arguments;
    arguments["mac"] = mac;
    Json::Value record = Call("device", arguments)["device"];
    EXPECT_EQ(gateway_id_, record["gateway_id"].asInt());
    // The platform's device id and key must match what the sub-device stored at activation.
    EXPECT_EQ(device->GetDeviceID(), record["device_id"].asInt());
    EXPECT_EQ(record["device_key"].asString(), device->GetDeviceKey());
    EXPECT_TRUE(device->IsDeviceOnline());

    // Stored with its identity at activation.
    ZarniSubDeviceManager reloaded(&gateway_);
    ASSERT_EQ(0, reloaded.LoadSubDevices(dir_.File("device.db")));
    ZarniSubDeviceManager::DevicePtr stored;
    ASSERT_EQ(1, reloaded.FindSubDeviceByMac(mac, &stored));
    EXPECT_EQ(device->GetDeviceID(), stored->GetDeviceID());
    reloaded.SaveSubDevices(true);
}

TEST_F(SubDeviceCloudTest, ReportsSetsReadsProbesAndTickets)
{
    ZarniSubDeviceManager::DevicePtr device = BringSubDeviceOnline(UniqueMac());
    ASSERT_TRUE(device);
    GiveTemplate(device);
    const int id = device->GetDeviceID();
    const std::string report_topic = "$6/" + std::to_string(id);

    // Before the plug-in gave a value the template's initial one is no state
    // to tell the platform.
    Json::Value unknown = Request("send_read", id)["answer"];
    // With no value from the plug-in a read has nothing to give: result 1 and no datapoints.
    EXPECT_EQ(1, unknown["result"].asInt());
    EXPECT_EQ(0u, unknown["datapoints"].size());
    EXPECT_EQ(3, Request("send_probe", id)["answer"]["result"].asInt());

    int since = standin_->LastSeq();
    ASSERT_EQ(0, device->DataPointUpdate(1, "true"));
    // DataPointUpdate only stores the value; the report is sent by OnDeviceDataPointUpdated for
    // the listed indices.
    device->OnDeviceDataPointUpdated({1}, false, "");
    EXPECT_FALSE(WaitReceived(report_topic, since).isNull());

    Json::Value set;
    // Index 1 set to false with type 1; the answer has result 0 and the device holds false
    // afterwards.
    set["datapoints"].append(DataPoint(1, 1, false));
    since = standin_->LastSeq();
    Json::Value answer = Request("send_set", id, set);
    ASSERT_TRUE(answer["answered"].asBool());
    EXPECT_EQ(0, answer["answer"]["result"].asInt());
    EXPECT_FALSE(device->CopyDataPoints().GetDataPointByDPIndex(1)->GetBoolValue());
    EXPECT_FALSE(WaitReceived(report_topic, since).isNull()) << "an applied set is reported back";

    Json::Value mismatch;
    mismatch["datapoints"].append(DataPoint(1, 6, "on"));
    answer = Request("send_set", id, mismatch);
    ASSERT_TRUE(answer["answered"].asBool());
    // Type 6 with text for a bool datapoint is refused with kLocalSetTypeMismatch.
    EXPECT_EQ(ZarniSubDevice::kLocalSetTypeMismatch, answer["answer"]["result"].asInt());
    {
        std::lock_guard<std::mutex> guard(gateway_.mutex);
        // Only the first set reached the plug-in; the mismatched one was stopped before.
        EXPECT_EQ(1u, gateway_.pluginSets.size());
    }

    Json::Value read = Request("send_read", id)["answer"];
    EXPECT_EQ(0, read["result"].asInt());
    ASSERT_EQ(1u, read["datapoints"].size());
    EXPECT_EQ(false, read["datapoints"][0]["value"].asBool());
    Json::Value probe = Request("send_probe", id)["answer"];
    EXPECT_EQ(0, probe["result"].asInt());
    EXPECT_EQ(1u, probe["datapoints"].size());

    Json::Value ticket = Request("request_ticket", id)["answer"];
    ASSERT_NE(0u, ticket["ticket"].asUInt());
    Json::Value verify;
    verify["ticket"] = ticket["ticket"];
    EXPECT_EQ(1, Request("verify_ticket", id, verify)["answer"]["result"].asInt());
    // Verifying the same ticket a second time must not give result 1.
    EXPECT_NE(1, Request("verify_ticket", id, verify)["answer"]["result"].asInt()) << "a ticket is good once";
}

// The plug-in reports a device's state as soon as it lists the device; the
// template may come before or after the platform has the device online.
class EarlyValueTest : public SubDeviceCloudTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EarlyValueTest, ValueFromBeforeTheTemplateReachesThePlatform)
{
    const bool template_after_online = GetParam();
    std::string mac = UniqueMac();
    ZarniSubDeviceManager::DevicePtr device;
    ASSERT_EQ(0, gateway_.Manager().AddSubDevice(product_["product_id"].asString(), mac, 1, &device, false));
    const std::string name = product_["datapoints"][0]["name"].asString();
    int index = -1;
    // Both updates fail because no template is there yet, but the later value, true, is what has
    // to reach the platform.
    EXPECT_EQ(ZARNI_ERR_NO_SUCH_DATAPOINT, device->DataPointUpdateWithName(name, "false", index));
    EXPECT_EQ(ZARNI_ERR_NO_SUCH_DATAPOINT, device->DataPointUpdateWithName(name, "true", index));
    if (!template_after_online) {
        GiveTemplate(device);
    }
    // The parameter decides whether the template comes before or after this wait for the device to
    // be online.
    ASSERT_TRUE(gateway_.WaitFor([&] { return device->IsCloudOnline(); }));
    if (template_after_online) {
        GiveTemplate(device);
    }
    EXPECT_TRUE(device->CopyDataPoints().GetDataPointByDPName(name)->GetBoolValue());
    // Index 1 is taken to be the template's first datapoint, the one named above.
    EXPECT_TRUE(WaitForPlatformValue(device->GetDeviceID(), 1, true));
}

INSTANTIATE_TEST_SUITE_P(TemplateTiming, EarlyValueTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Gives the two cases readable test names.
                             return info.param ? "AfterOnline" : "BeforeOnline";
                         });

TEST_F(SubDeviceCloudTest, ChangesWhileOfflineAreReportedOnceOnlineAgain)
{
    ZarniSubDeviceManager::DevicePtr device = BringSubDeviceOnline(UniqueMac());
    ASSERT_TRUE(device);
    GiveTemplate(device);
    const int id = device->GetDeviceID();
    ASSERT_EQ(0, device->DataPointUpdate(1, "false"));
    device->OnDeviceDataPointUpdated({1}, false, "");
    ASSERT_TRUE(WaitForPlatformValue(id, 1, false));

    // Three changes follow while offline, ending on true.
    ASSERT_EQ(0, device->DeviceOffline());
    ASSERT_EQ(0, device->DataPointUpdate(1, "true"));
    device->OnDeviceDataPointUpdated({1}, false, "");
    ASSERT_EQ(0, device->DataPointUpdate(1, "false"));
    device->OnDeviceDataPointUpdated({1}, false, "");
    ASSERT_EQ(0, device->DataPointUpdate(1, "true"));
    device->OnDeviceDataPointUpdated({1}, false, "");

    // Taken just before going online, so the count below covers only what going online sent.
    int since = standin_->LastSeq();
    ASSERT_EQ(0, device->DeviceOnline());
    EXPECT_TRUE(WaitForPlatformValue(id, 1, true));
    // One report of the value it has now, not one per change missed.
    EXPECT_EQ(1u, Received("$6/" + std::to_string(id), since).size());
}

TEST_F(SubDeviceCloudTest, OnlineWalkGoesPastADeviceThatFails)
{
    // A product id that no activation request can carry.
    ZarniSubDeviceManager::DevicePtr broken;
    // 70000 characters of product id; the result is ignored since only the walk's handling of this
    // device is tested.
    gateway_.Manager().AddSubDevice(std::string(70000, 'p'), UniqueMac(), 1, &broken, false);
    std::string mac = UniqueMac();
    Json::Value known = standin_->Activate(product_["product_id"].asString(), mac);
    ZarniSubDeviceManager::DevicePtr device;
    // Loaded as if from the database and given connect info, so this device is already activated
    // when the walk reaches it.
    ASSERT_EQ(0, gateway_.Manager().AddSubDeviceFromDB(product_["product_id"].asString(), mac, &device));
    device->SetDeviceConnectInfo(known["device_id"].asInt(), known["device_key"].asString());

    // The walk is expected to give 1 even though the broken device comes first.
    EXPECT_EQ(1, gateway_.Manager().BringSubDevicesOnline());
    Json::Value arguments;
    arguments["device_id"] = known["device_id"];
    EXPECT_TRUE(Call("wait_online", arguments)["ok"].asBool());
    EXPECT_TRUE(gateway_.WaitFor([&] { return device->IsCloudOnline(); }));
    std::lock_guard<std::mutex> guard(gateway_.mutex);
    ASSERT_FALSE(gateway_.posted.empty());
    // The last message posted is the activation retry for the broken device, so its failure was
    // handled without stopping the walk.
    EXPECT_EQ(ZarniSubDeviceManager::kMsgActivateRetry, gateway_.posted.back().message);
    EXPECT_EQ(broken->GetMacHex(), gateway_.posted.back().mac);
}

TEST_F(SubDeviceCloudTest, RemovingAPairedDeviceResetsItAtThePlatformButKeepsIt)
{
    std::string mac = UniqueMac();
    ZarniSubDeviceManager::DevicePtr device = BringSubDeviceOnline(mac);
    ASSERT_TRUE(device);
    // Paired, so deletion resets the device at the platform instead of dropping it from the
    // manager.
    device->SetPaired(true);
    int since = standin_->LastSeq();
    EXPECT_EQ(0, gateway_.Manager().DeleteSubDevice(product_["product_id"].asString(), mac, false, false));
    EXPECT_FALSE(WaitReceived("$1", since).isNull()) << "the reset activation";
    EXPECT_FALSE(WaitReceived("$5/" + std::to_string(device->GetDeviceID()), since).isNull());
    // Still one sub-device, now offline to the cloud.
    EXPECT_EQ(1, gateway_.Manager().GetSubDeviceCount());
    EXPECT_FALSE(device->IsCloudOnline());
}

TEST_F(SubDeviceCloudTest, KickedDeviceActivatedAgainSendsNothing)
{
    ZarniSubDeviceManager::DevicePtr device = BringSubDeviceOnline(UniqueMac());
    ASSERT_TRUE(device);
    gateway_.Manager().OnDeviceKicked(device->GetDeviceID());
    int since = standin_->LastSeq();
    // Activated again after the kick with its own id and key.
    device->OnDeviceActivated(device->GetDeviceID(), device->GetDeviceKey());
    EXPECT_EQ(0, device->DeviceActivate());
    // The third argument limits this wait; nothing may arrive on the device's "$3" topic and
    // nothing on "$1".
    EXPECT_TRUE(WaitReceived("$3/" + std::to_string(device->GetDeviceID()), since, 1).isNull());
    EXPECT_EQ(0u, Received("$1", since).size());
}

TEST_F(SubDeviceCloudTest, HostileBodiesForASubDeviceAreDropped)
{
    ZarniSubDeviceManager::DevicePtr device = BringSubDeviceOnline(UniqueMac());
    ASSERT_TRUE(device);
    GiveTemplate(device);
    // A read is answered once the plug-in has given a value.
    ASSERT_EQ(0, device->DataPointUpdate(1, "true"));
    const std::string id = std::to_string(device->GetDeviceID());
    // Set bodies: a name running past the end, an entry cut short, a text
    // entry longer than the body.
    for (const char* body : {"0001e0ffff41", "000160010b", "00016001910041"}) {
        SendRaw("$7/" + id, EnvelopeHex(7, FromHex(body)));
    }
    Json::Value read = Request("send_read", device->GetDeviceID())["answer"];
    // A read answered with result 0 shows the client went on serving the device after the bad
    // bodies.
    EXPECT_EQ(0, read["result"].asInt()) << "the client is still serving the device";
    std::lock_guard<std::mutex> guard(gateway_.mutex);
    // None of the three bodies reached the plug-in.
    EXPECT_TRUE(gateway_.pluginSets.empty());
}

} // namespace
