/*
 * Checks that each kind of plug-in message reaches the core parsed, and that each manager call
 * publishes the expected JSON to the expected plug-ins. `ProtocolTest` uses one live plug-in.
 * `TwoPlugInTest` adds a second plug-in and two datapoints; its `Flush` lets a test assert that a
 * plug-in received nothing. `OperatorTest` sets the gateway online before two PTPO plug-ins join,
 * so each one's first `/gwevent` is the online event.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "PluginFixture.h"
#include "XDeviceDataPoint.h"

namespace {

class ProtocolTest : public PluginFixture {};

// The device list exactly as the hub adapter publishes it.
TEST_F(ProtocolTest, DeviceListReachesTheCoreParsed)
{
    auto plugin = LivePlugin("gw01");
    // A boolean state of true reaches the core as 1. The name is optional and is present only on
    // the second device.
    ASSERT_TRUE(plugin->Send("/devices", R"({"devices":[{"mac":"00124b0018e1a2b3","product_id":"P1","state":true},)"
                                         R"({"mac":"00124b0018e1a2b4","product_id":"P2","state":true,"name":"Hall"}]})"));
    ASSERT_TRUE(core_.WaitFor("devices"));
    const RecordingCore::Call call = core_.CallsOf("devices")[0];
    // The plug-in id comes from the topic the message was published on.
    EXPECT_EQ("gw01", call.ptp_id);
    ASSERT_EQ(2u, call.devices.size());
    EXPECT_EQ("00124B0018E1A2B3", call.devices[0].mac);
    EXPECT_EQ("P1", call.devices[0].product_id);
    EXPECT_EQ(1, call.devices[0].state);
    EXPECT_EQ("Hall", call.devices[1].name);
}

TEST_F(ProtocolTest, NewDeviceReachesTheCore)
{
    auto plugin = LivePlugin("gw01");
    // No state is given, yet the device arrives with state 1. The push flag is carried through as
    // false.
    ASSERT_TRUE(plugin->Send("/device/new", R"({"mac":"aa01","product_id":"P1","push":false})"));
    ASSERT_TRUE(core_.WaitFor("new"));
    const PTPDeviceRecord device = core_.CallsOf("new")[0].devices.at(0);
    EXPECT_EQ("AA01", device.mac);
    EXPECT_EQ(1, device.state);
    EXPECT_EQ(false, device.push);
}

TEST_F(ProtocolTest, SyncWithDatapointsReachesTheCore)
{
    auto plugin = LivePlugin("gw01");
    // Datapoints can be addressed by name or by index. Non-scalar values reach the core as their
    // JSON text. aa02 has no datapoint list at all.
    ASSERT_TRUE(plugin->Send("/device/sync", R"({"devices":[{"mac":"aa01","product_id":"P2","state":1,)"
                                             R"("datapoints":[{"name":"PowerSwitch_1","value":true},)"
                                             R"({"index":4,"value":{"mode":2}}]},)"
                                             R"({"mac":"aa02","product_id":"P1","state":3}]})"));
    ASSERT_TRUE(core_.WaitFor("sync"));
    const std::vector<PTPDeviceRecord> devices = core_.CallsOf("sync")[0].devices;
    ASSERT_EQ(2u, devices.size());
    ASSERT_EQ(2u, devices[0].datapoints.size());
    EXPECT_EQ("PowerSwitch_1", devices[0].datapoints[0].name);
    EXPECT_EQ("true", devices[0].datapoints[0].text);
    EXPECT_EQ(4, devices[0].datapoints[1].index);
    EXPECT_EQ(R"({"mode":2})", devices[0].datapoints[1].text);
    EXPECT_EQ(3, devices[1].state);
    // Records without a list are told apart from those with an empty list by this flag.
    EXPECT_FALSE(devices[1].has_datapoints);
}

// A switch pressed at the hub must reach the platform: the adapter tells
// it as a state change, which the core gets as a sync of one device.
TEST_F(ProtocolTest, StateChangeAtTheDeviceIsASyncOfOneDevice)
{
    auto plugin = LivePlugin("gw01");
    // A single device at the top level, not a list, is turned into a sync carrying exactly that
    // device.
    ASSERT_TRUE(plugin->Send("/devicestatechange", R"({"mac":"aa01","product_id":"P2","state":1,)"
                                                   R"("datapoints":[{"name":"PowerSwitch_2","value":false}]})"));
    ASSERT_TRUE(core_.WaitFor("sync"));
    const RecordingCore::Call call = core_.CallsOf("sync")[0];
    EXPECT_EQ("gw01", call.ptp_id);
    ASSERT_EQ(1u, call.devices.size());
    EXPECT_EQ("AA01", call.devices[0].mac);
    EXPECT_EQ(1, call.devices[0].state);
    ASSERT_EQ(1u, call.devices[0].datapoints.size());
    EXPECT_EQ("PowerSwitch_2", call.devices[0].datapoints[0].name);
    EXPECT_EQ("false", call.devices[0].datapoints[0].text);
}

TEST_F(ProtocolTest, DeviceOfflineAndLeftReachTheCore)
{
    auto plugin = LivePlugin("gw01");
    // An offline message names the device under "dev_id", and the core gets it under "mac",
    // upper-cased.
    ASSERT_TRUE(plugin->Send("/deviceoffline", R"({"dev_id":"00124b0018e1a2b5"})"));
    ASSERT_TRUE(plugin->Send("/device/left", R"({"mac":"aa01","product_id":"P1"})"));
    // Waiting for the later message only; the offline call is then expected to be recorded too.
    ASSERT_TRUE(core_.WaitFor("left"));
    ASSERT_EQ(1u, core_.CallsOf("offline").size());
    EXPECT_EQ("00124B0018E1A2B5", core_.CallsOf("offline")[0].detail["mac"].asString());
    EXPECT_EQ("gw01", core_.CallsOf("offline")[0].ptp_id);
    // The left detail keeps only product_id and the upper-cased mac.
    EXPECT_EQ(ParseJson(R"({"product_id":"P1","mac":"AA01"})"), core_.CallsOf("left")[0].detail);
}

TEST_F(ProtocolTest, OperationResultReachesTheCore)
{
    auto plugin = LivePlugin("gw01");
    // An operation result is passed on field for field, including the empty mac.
    ASSERT_TRUE(plugin->Send("/device/optresult", R"({"msg_id":12,"mac":"","opttype":3,"code":1,"desc":"done"})"));
    ASSERT_TRUE(core_.WaitFor("optresult"));
    EXPECT_EQ(ParseJson(R"({"msg_id":12,"mac":"","opttype":3,"code":1,"desc":"done"})"),
              core_.CallsOf("optresult")[0].detail);
}

TEST_F(ProtocolTest, CustomMessagesBothWays)
{
    auto plugin = LivePlugin("gw01");
    ASSERT_TRUE(plugin->Send("/ptp_custom_msg", R"({"type":"json","body":"{\"scene\":1}"})"));
    ASSERT_TRUE(core_.WaitFor("custom"));
    // Type "json" reaches the core as 1, while the body stays an unparsed string.
    EXPECT_EQ(ParseJson(R"({"type":1,"body":"{\"scene\":1}"})"), core_.CallsOf("custom")[0].detail);

    // Type 0 is published as "text". The published line ends with a newline.
    EXPECT_EQ(0, manager_->SendCustomMsg(0, "hello"));
    ASSERT_TRUE(plugin->WaitFor("/cg_custom_msg"));
    EXPECT_EQ("{\"body\":\"hello\",\"type\":\"text\"}\n", plugin->Received("/cg_custom_msg")[0]);
}

class TwoPlugInTest : public ProtocolTest {
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        first_ = LivePlugin("gw01");
        second_ = LivePlugin("gw02");
        // Datapoint 1 is an unsigned byte flagged true and named; datapoint 2 is an int32 with no
        // name. In the JSON they appear as types 11 and 3, and the name only where one is set.
        points_.AddDataPoint(std::make_unique<XDataPoint>(1, uint8_t{0}, true, "PowerSwitch_1"));
        points_.AddDataPoint(std::make_unique<XDataPoint>(2, int32_t{-5}));
    }

    // Every plug-in has heard whatever was sent before this.
    void Flush()
    {
        // `PublishDevices(false)` sends one device-list request to every plug-in. Each plug-in
        // already has one from going live, so the first `Flush` waits for 2 messages and the n-th
        // for n + 1.
        manager_->PublishDevices(false);
        ASSERT_TRUE(first_->WaitFor("/devices_public", ++flushes_ + 1));
        ASSERT_TRUE(second_->WaitFor("/devices_public", flushes_ + 1));
    }

    std::unique_ptr<ScriptedPlugin> first_;
    std::unique_ptr<ScriptedPlugin> second_;
    XDeviceDataPoint points_;
    size_t flushes_ = 0;
};

// A cloud command: the datapoints as JSON to the device's own plug-in.
TEST_F(TwoPlugInTest, GoesToTheNamedPlugInOnly)
{
    // The returned msg_id is echoed in the published command.
    const int msg_id = manager_->SetDevice("gw01", "P2", "AA01", points_);
    ASSERT_GE(msg_id, 0);
    ASSERT_TRUE(first_->WaitFor("/device/set"));
    Json::Value expected = ParseJson(R"({"product_id":"P2","mac":"AA01","datapoints":[
        {"index":1,"type":11,"name":"PowerSwitch_1","value":false},{"index":2,"type":3,"value":-5}]})");
    expected["msg_id"] = msg_id;
    const std::string text = first_->Received("/device/set")[0];
    EXPECT_EQ(expected, ParseJson(text));
    // Published text ends with a newline.
    EXPECT_EQ('\n', text.back());
    Flush();
    // After `Flush`, an empty result means the second plug-in really received nothing.
    EXPECT_TRUE(second_->Received("/device/set").empty());
}

TEST_F(TwoPlugInTest, WithoutAPlugInGoesToEveryPlugIn)
{
    // A null plug-in id sends the command to every live plug-in with the same msg_id.
    const int msg_id = manager_->SetDevice(nullptr, "P2", "AA01", points_);
    ASSERT_TRUE(first_->WaitFor("/device/set"));
    ASSERT_TRUE(second_->WaitFor("/device/set"));
    EXPECT_EQ(msg_id, ParseJson(second_->Received("/device/set")[0])["msg_id"].asInt());
}

TEST_F(TwoPlugInTest, ToAPlugInNotLiveSendsNothingAndSaysSo)
{
    // An unknown id returns `ZARNI_ERR_NOT_CONNECTED` and logs it instead of publishing.
    EXPECT_EQ(ZARNI_ERR_NOT_CONNECTED, manager_->SetDevice("gone", "P2", "AA01", points_));
    EXPECT_TRUE(CapturedLog::AnyContains("plug-in gone is not live"));
    Flush();
    EXPECT_TRUE(first_->Received("/device/set").empty());
    EXPECT_TRUE(second_->Received("/device/set").empty());
}

TEST_F(TwoPlugInTest, ListFormIsSentLikeTheSet)
{
    const int32_t level = 300;
    // The list form links nodes through their last field: first_node points to second_node, and
    // the null pointer ends the list. The expected JSON has no names.
    _tagZarniCore_DataPoint second_node{7, E_TYPE_INT32, &level, sizeof(level), -1, nullptr};
    const uint8_t on = 1;
    _tagZarniCore_DataPoint first_node{1, E_TYPE_BOOL, &on, 1, -1, &second_node};
    ASSERT_GE(manager_->SetDevice("gw02", "P2", "AA01", &first_node), 0);
    ASSERT_TRUE(second_->WaitFor("/device/set"));
    EXPECT_EQ(ParseJson(R"([{"index":1,"type":11,"value":true},{"index":7,"type":3,"value":300}])"),
              ParseJson(second_->Received("/device/set")[0])["datapoints"]);
}

TEST_F(TwoPlugInTest, DeleteAndSearchGoToEveryPlugIn)
{
    // Search with length 0 publishes "{}". Stop publishes the filter verbatim. The malformed "{{{"
    // returns `ZARNI_ERR_BAD_ARGUMENT`, and the later check of exactly one search message shows it
    // published nothing.
    const int msg_id = manager_->DeleteDevice("P1", "AA01", 0);
    EXPECT_EQ(0, manager_->StartSearchDevice(0, nullptr));
    const std::string filter = R"({"product_id":"P1"})";
    EXPECT_EQ(0, manager_->StopSearchDevice(static_cast<int>(filter.size()), filter.c_str()));
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, manager_->StartSearchDevice(3, "{{{"));
    for (ScriptedPlugin* plugin : {first_.get(), second_.get()}) {
        // Stop-search is published last, so once it arrives the earlier messages have too.
        ASSERT_TRUE(plugin->WaitFor("/device/stopsearch"));
        Json::Value expected = ParseJson(R"({"product_id":"P1","mac":"AA01","code":0})");
        expected["msg_id"] = msg_id;
        EXPECT_EQ(expected, ParseJson(plugin->Received("/device/delete").at(0)));
        EXPECT_EQ((std::vector<std::string>{"{}"}), plugin->Received("/device/search"));
        EXPECT_EQ((std::vector<std::string>{filter}), plugin->Received("/device/stopsearch"));
    }
}

// Firmware answers go to the plug-in that asked: the hub adapter upgrades
// itself from any check result it hears.
TEST_F(TwoPlugInTest, FirmwareCheckAndReportAreAnsweredToTheAskingPlugIn)
{
    ASSERT_TRUE(first_->Send("/firmware/check", R"({"msg_id":15,"mac":"gw01","product_id":"1603bcc0b2ca03e9",)"
                                                R"("type":1,"current_version":1051,"identify":120})"));
    ASSERT_TRUE(first_->Send("/firmware/report", R"({"msg_id":16,"mac":"aa01","product_id":"P1","type":1,)"
                                                 R"("current_version":1052,"result":0})"));
    // The report was sent after the check, so waiting for the report covers both.
    ASSERT_TRUE(core_.WaitFor("fwreport"));
    const RecordingCore::Call check = core_.CallsOf("fwcheck")[0];
    EXPECT_EQ("gw01", check.ptp_id);
    EXPECT_EQ(ParseJson(R"({"msg_id":15,"mac":"GW01","product_id":"1603bcc0b2ca03e9","type":1,)"
                        R"("current_version":1051,"identify":120})"),
              check.detail);
    // The core gets the version as a number.
    EXPECT_EQ(1052, core_.CallsOf("fwreport")[0].detail["current_version"].asInt());

    // The check result is built from the JSON text, and target_version comes out as an integer.
    EXPECT_EQ(0, manager_->SendDeviceFirmwareCheckResult(
                     "gw01", "1603bcc0b2ca03e9", "GW01", 15,
                     R"({"from_version":1051,"target_version":1052,"target_version_url":"http://fw/b",)"
                     R"("target_version_md5":"m2","from_version_md5":"m1","target_version_size":99})"));
    EXPECT_EQ(0, manager_->SendDeviceFirmwareReportResult("gw01", "P1", "AA01", 16, "2024-05-01"));
    // A non-numeric target_version is refused with `kErrInvalidCheckInfo`, and nothing is
    // published, as the single check result below shows.
    EXPECT_EQ(PTPManager::kErrInvalidCheckInfo,
              manager_->SendDeviceFirmwareCheckResult("gw01", "P1", "AA01", 17, "{\"target_version\":\"x\"}"));
    ASSERT_TRUE(first_->WaitFor("/firmware/report/result"));
    const Json::Value result = ParseJson(first_->Received("/firmware/check/result").at(0));
    EXPECT_EQ(0, result["resultcode"].asInt());
    EXPECT_EQ(1052, result["target_version"].asInt());
    EXPECT_EQ("http://fw/b", result["target_version_url"].asString());
    EXPECT_EQ(ParseJson(R"({"msg_id":16,"mac":"AA01","product_id":"P1","resultcode":0,"startdate":"2024-05-01"})"),
              ParseJson(first_->Received("/firmware/report/result").at(0)));
    Flush();
    EXPECT_EQ(1u, first_->Received("/firmware/check/result").size());
    EXPECT_TRUE(second_->Received("/firmware/check/result").empty());
    EXPECT_TRUE(second_->Received("/firmware/report/result").empty());
}

class OperatorTest : public ProtocolTest {
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        // Setting the gateway online first means each PTPO plug-in's first /gwevent is the online
        // event, so later events start at index 1.
        core_.SetStatus(true, "A1B2C3D4E5F6");
        first_ = LivePTPOPlugin("op1");
        second_ = LivePTPOPlugin("op2");
    }

    std::unique_ptr<ScriptedPlugin> first_;
    std::unique_ptr<ScriptedPlugin> second_;
};

TEST_F(OperatorTest, GatewayEventsAndUpgradeInformationGoToEveryPTPOPlugIn)
{
    // The cloud-time event is published with gwcode 5 and its parameter unchanged. The stopping
    // event with a null parameter becomes gwcode 4 with an empty param1.
    EXPECT_EQ(0, manager_->SendGWEventToPTPO(PTPManager::kGwCloudTime, "2024-05-01 10:11:12|3"));
    EXPECT_EQ(0, manager_->SendGWEventToPTPO(PTPManager::kGwStopping, nullptr));
    // The two numbers are joined with "|" into param2, and the last argument becomes callcode.
    const int msg_id = manager_->SendUpgradeInfoPTPO("GP", "A1B2C3D4E5F6", "s3cret-key", 4711, 12, 1);
    for (ScriptedPlugin* plugin : {first_.get(), second_.get()}) {
        // The upgrade call is published last, so its arrival covers both events.
        ASSERT_TRUE(plugin->WaitFor("/optcall", 1, true));
        const std::vector<std::string> events = plugin->Received("/gwevent", true);
        ASSERT_EQ(3u, events.size());
        EXPECT_EQ(ParseJson(R"({"gwcode":5,"param1":"2024-05-01 10:11:12|3"})"), ParseJson(events[1]));
        EXPECT_EQ(ParseJson(R"({"gwcode":4,"param1":""})"), ParseJson(events[2]));
        Json::Value expected = ParseJson(R"({"mac":"A1B2C3D4E5F6","product_id":"GP","param1":"s3cret-key",)"
                                         R"("param2":"4711|12","callcode":1})");
        expected["msg_id"] = msg_id;
        EXPECT_EQ(expected, ParseJson(plugin->Received("/optcall", true)[0]));
    }
    // The key value is not logged after a "key:" label.
    EXPECT_FALSE(CapturedLog::AnyContains("key:s3cret-key"));
}

TEST_F(OperatorTest, SwitchIsConfirmedToItsOwner)
{
    // The owner "master-9" is not published to the plug-in; it comes back to the core with the
    // plug-in's answer.
    const int msg_id = manager_->SwitchPTPO("master-9", "MP", "00 11 22 33 44 55", "127.0.0.9", 23883);
    ASSERT_TRUE(first_->WaitFor("/switch", 1, true));
    Json::Value expected = ParseJson(R"({"product_id":"MP","mac":"00 11 22 33 44 55","ip":"127.0.0.9","port":23883})");
    expected["msg_id"] = msg_id;
    EXPECT_EQ(expected, ParseJson(first_->Received("/switch", true)[0]));

    ASSERT_TRUE(first_->SendPTPO("/optresult", "{\"msg_id\":" + std::to_string(msg_id) + ",\"code\":1}"));
    ASSERT_TRUE(core_.WaitFor("ptpo_optresult"));
    const RecordingCore::Call call = core_.CallsOf("ptpo_optresult")[0];
    EXPECT_EQ("op1", call.ptp_id);
    EXPECT_EQ("master-9", call.detail["owner"].asString());
    // The core gets the msg_id as a string.
    EXPECT_EQ(std::to_string(msg_id), call.detail["msg_id"].asString());
    EXPECT_EQ(1, call.detail["code"].asInt());
}

TEST_F(OperatorTest, OperationEventsUpToFourReachTheCore)
{
    // Codes 9 and -1 are dropped while 2 and 4 pass, so exactly two events are expected. A missing
    // param1 arrives as null.
    ASSERT_TRUE(first_->SendPTPO("/optevent", R"({"eventcode":9})"));
    ASSERT_TRUE(first_->SendPTPO("/optevent", R"({"eventcode":-1})"));
    ASSERT_TRUE(first_->SendPTPO("/optevent", R"({"eventcode":2})"));
    ASSERT_TRUE(first_->SendPTPO("/optevent", R"({"eventcode":4,"param1":"now"})"));
    ASSERT_TRUE(core_.WaitFor("optevent", 2));
    const std::vector<RecordingCore::Call> events = core_.CallsOf("optevent");
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(ParseJson(R"({"eventcode":2,"param1":null})"), events[0].detail);
    EXPECT_EQ(ParseJson(R"({"eventcode":4,"param1":"now"})"), events[1].detail);
}

} // namespace
