#include <string>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "CloudTestSupport.h"
#include "ZarniDeviceClient.h"

namespace {

class DeviceActivationTest : public CloudTest {
protected:
    void TearDown() override
    {
        core_.CloseCloudClient();
        CloudTest::TearDown();
    }

    // Starts the gateway and waits until its activation request went out.
    void StartAndWaitForActivation()
    {
        // Taken before the start, so only this run's activation request on "$1" counts.
        int since = standin_->LastSeq();
        InitGateway(core_, mac_);
        ASSERT_EQ(0, core_.StartDevice());
        ASSERT_FALSE(WaitReceived("$1", since).isNull()) << "no activation request";
    }

    std::string mac_ = UniqueMac();
    FakeGatewayCore core_;
};

TEST_F(DeviceActivationTest, ActivatesThroughTheProtocolAndComesOnline)
{
    // Marks the point before any of this gateway's traffic, for the ordering checks below.
    int since = standin_->LastSeq();
    StartAndWaitForActivation();
    ASSERT_TRUE(core_.WaitForState(E_CLOUD_STATE_ONLINE));

    Json::Value arguments;
    arguments["mac"] = mac_;
    Json::Value device = Call("wait_online", arguments)["device"];
    int device_id = device["device_id"].asInt();
    std::string key = device["device_key"].asString();
    EXPECT_EQ(device_id, core_.GetDeviceID());
    EXPECT_EQ(key, core_.GetDeviceKey());
    EXPECT_EQ(device_id, core_.GetDeviceClient()->GetDeviceID());
    EXPECT_EQ(3, device["software_version"].asInt());
    EXPECT_EQ(1, device["second_version"].asInt());
    EXPECT_TRUE(device["serial"].isNull());

    // The log switch goes before the online request, which is the bare
    // state TLV.
    Json::Value log_switch = WaitReceived("$j/" + std::to_string(device_id), since);
    Json::Value online = WaitReceived("$3/" + std::to_string(device_id), since);
    ASSERT_FALSE(log_switch.isNull());
    ASSERT_FALSE(online.isNull());
    // The lower record seq shows the log switch reached the platform before the online request.
    EXPECT_LT(log_switch["seq"].asInt(), online["seq"].asInt());
    EXPECT_EQ("0013000108", log_switch["payload"].asString());
    EXPECT_EQ("00030000", online["payload"].asString());

    Json::Value errors = Call("errors")["errors"];
    EXPECT_EQ(0u, errors.size()) << errors.toStyledString();
    {
        // The lock keeps the client thread from changing the core's vectors while they are read.
        std::lock_guard<std::mutex> guard(core_.Lock());
        ASSERT_EQ(1u, core_.activations.size());
        EXPECT_EQ(0, core_.activations[0].result);
        ASSERT_EQ(1u, core_.onlines.size());
        EXPECT_EQ(device_id, core_.onlines[0].deviceId);
    }
    // Neither the device key nor the login password reach the log.
    std::string password = ZarniCloudLogin::MakeCredentials(GatewayProduct()["product_id"].asString(),
                                                            GatewayProduct()["product_key"].asString(), "", "")
                               .password;
    EXPECT_FALSE(CapturedLog::AnyContains(key));
    EXPECT_FALSE(CapturedLog::AnyContains(password));
    EXPECT_TRUE(CapturedLog::AnyContains("OnRecvActivationResult payload: mac:" + mac_ + " result:0 id:" +
                                         std::to_string(device_id)));
}

TEST_F(DeviceActivationTest, RefusedActivationLeavesTheGatewayWithoutId)
{
    Json::Value fault;
    fault["mac"] = mac_;
    fault["code"] = 1;
    Call("activation_fault", fault);
    StartAndWaitForActivation();
    // The result arrives on the client thread, so the test waits for it on the core.
    ASSERT_TRUE(core_.WaitFor([&] { return !core_.activations.empty(); }));
    {
        std::lock_guard<std::mutex> guard(core_.Lock());
        EXPECT_EQ(1, core_.activations[0].result);
        EXPECT_EQ(mac_, core_.activations[0].mac);
        // The refused record keeps the MAC but carries device id 0.
        EXPECT_EQ(0, core_.activations[0].deviceId);
    }
    EXPECT_EQ(0, core_.GetDeviceClient()->GetDeviceID());
    EXPECT_TRUE(CapturedLog::Contains("OnRecvActivationResult error!code: 1"));
}

struct RecordsCase {
    const char* name;
    bool with_sub_device;
};

void PrintTo(const RecordsCase& c, std::ostream* os) { *os << c.name; }

class ActivationRecordsTest : public DeviceActivationTest, public ::testing::WithParamInterface<RecordsCase> {};

TEST_P(ActivationRecordsTest, EveryRecordReachesTheCoreAndTheGatewayTakesItsOwn)
{
    // The platform keeps quiet about the request; the results come in one
    // message of the test's making.
    Json::Value fault;
    fault["mac"] = mac_;
    fault["code"] = Json::Value();
    Call("activation_fault", fault);
    StartAndWaitForActivation();
    // Waiting for the first subscription keeps the hand-made result from being sent before the
    // gateway listens for it.
    ASSERT_TRUE(WaitForSubscriptions(core_, 1));

    Json::Value records(Json::arrayValue);
    Json::Value sub;
    sub["mac"] = "0B0C0D0E0F10";
    sub["result"] = 0;
    sub["device_id"] = 200002;
    sub["device_key"] = "subkey";
    // Worked cases: with the sub-device the records are [sub, own] and 2 are expected; without it
    // only [own] and 1.
    if (GetParam().with_sub_device) {
        records.append(sub);
    }
    Json::Value own;
    own["mac"] = mac_;
    own["result"] = 0;
    own["device_id"] = 200001;
    own["device_key"] = "gatewaykey";
    records.append(own);
    Json::Value arguments;
    arguments["records"] = records;
    Call("send_activation_result", arguments);

    size_t expected = GetParam().with_sub_device ? 2 : 1;
    ASSERT_TRUE(core_.WaitFor([&] { return core_.activations.size() == expected; }));
    // The gateway takes the record with its own MAC, even when that record comes second.
    EXPECT_EQ(200001, core_.GetDeviceClient()->GetDeviceID());
    EXPECT_EQ("gatewaykey", core_.GetDeviceKey());
    std::lock_guard<std::mutex> guard(core_.Lock());
    if (GetParam().with_sub_device) {
        EXPECT_EQ("0B0C0D0E0F10", core_.activations[0].mac);
        EXPECT_EQ(200002, core_.activations[0].deviceId);
        EXPECT_EQ("subkey", core_.activations[0].key);
    }
    // In both cases the gateway's own record is the last one delivered.
    EXPECT_EQ(mac_, core_.activations.back().mac);
}

INSTANTIATE_TEST_SUITE_P(Records, ActivationRecordsTest,
                         ::testing::Values(RecordsCase{"GatewayOnly", false}, RecordsCase{"SubDeviceFirst", true}));

TEST_F(DeviceActivationTest, KickedGatewayIsNeitherActivatedNorBroughtOnline)
{
    Json::Value device = standin_->Activate(GatewayProduct()["product_id"].asString(), mac_);
    int device_id = device["device_id"].asInt();
    InitGateway(core_, mac_);
    core_.SetDeviceConnectInfo(device_id, device["device_key"].asString());
    // Marked kicked before the start, so the client connects but goes no further.
    core_.SetKicked(true);
    int since = standin_->LastSeq();
    ASSERT_EQ(0, core_.StartDevice());
    // Connected rather than online, since a kicked gateway makes no online request.
    ASSERT_TRUE(core_.WaitForState(E_CLOUD_STATE_CONNECTED));
    // DeviceActivation returns 0, yet nothing may go out on "$1".
    EXPECT_EQ(0, core_.DeviceActivation());
    // A message of its own marks how far the platform has heard from it.
    ASSERT_EQ(0, core_.GetDeviceClient()->GetCloudServerTime(device_id));
    ASSERT_FALSE(WaitReceived("$e", since).isNull());
    // Neither an online request nor an activation request was received after since.
    EXPECT_EQ(0u, Received("$3/" + std::to_string(device_id), since).size());
    EXPECT_EQ(0u, Received("$1", since).size());
    EXPECT_TRUE(CapturedLog::Contains("Device " + std::to_string(device_id) + " is kicked!Don't connect CM!"));
}

} // namespace
