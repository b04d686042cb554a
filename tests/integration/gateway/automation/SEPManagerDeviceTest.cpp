/*
 * Integration tests of the scene link's device side, built on SceneLinkFixture. Thing set messages
 * from the engine reach the plug-in through the recording host, and datapoint changes come back on
 * the thing update topic. A marker set acts as a barrier: the connection handles sets in order, so
 * once the marker's update arrives every earlier set has been handled. That lets the tests assert
 * that something did not happen. Parameterized suites cover sets that match no device and sets
 * that the device or the link refuses. Other cases cover nested values, multi-datapoint changes,
 * the gateway's own datapoints, outgoing scene messages and malformed input.
 */
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "JsonText.h"
#include "SceneLinkTopics.h"
#include "SceneLinkFixture.h"
#include "WaitUntil.h"
#include "XDataPoint.h"
#include "ZarniEventCenter.h"
#include "ZarniIdentifiers.h"
#include "ZarniSubDevice.h"

namespace {

class SceneLinkDevices : public SceneLinkFixture {
protected:
    // host_.pluginSets is read under host_.mutex, the same lock the tests take to inspect it.
    size_t PluginSets()
    {
        std::lock_guard<std::mutex> guard(host_.mutex);
        return host_.pluginSets.size();
    }

    // A set the engine sends last: once its update has come, every set sent
    // before it on the same connection has been handled.
    void SendMarkerAndWait(size_t updates_before)
    {
        // The marker changes only the label of device 910001, yet it still yields one update of
        // its own, hence updates_before + 1.
        Send(SceneLinkTopics::kThingSet, R"({"thing_id":910001,"product_id":"scene-lamp","time":-5,)"
                                     R"("attribute":{"label":"marker"}})");
        WaitFor(SceneLinkTopics::kThingUpdate, updates_before + 1);
    }
};

TEST_F(SceneLinkDevices, SetByNameReachesThePluginAndIsReportedOnce)
{
    // The product_id here is "ignored" while the report carries kLampProduct, so the device is
    // matched by thing_id alone. The empty name and "missing" are dropped before the plug-in sees
    // the set.
    Send(SceneLinkTopics::kThingSet, R"({"thing_id":910001,"product_id":"ignored","time":1700000000123,)"
                                 R"("attribute":{"power":"true","level":42,"":"x","missing":"1"}})");
    std::vector<Json::Value> updates = WaitFor(SceneLinkTopics::kThingUpdate, 1);
    ASSERT_EQ(1u, PluginSets());
    {
        std::lock_guard<std::mutex> guard(host_.mutex);
        const XDeviceDataPoint& set = host_.pluginSets[0];
        // Only power at index 1 and level at index 2 reach the plug-in.
        ASSERT_EQ(2, set.GetDataPointCount());
        EXPECT_TRUE(set.GetDataPointByDPIndex(1)->GetBoolValue());
        EXPECT_EQ(42, set.GetDataPointByDPIndex(2)->GetINT32Value());
    }
    EXPECT_EQ(1, LampValue("power"));
    EXPECT_EQ(42, LampValue("level"));
    Json::Value attribute(Json::objectValue);
    attribute["power"] = "true";
    attribute["level"] = "42";
    // Every reported value is text, including level, which was sent as the number 42.
    EXPECT_EQ(attribute, updates[0]["attribute"]);
    EXPECT_EQ(kLampMac, updates[0]["mac"].asString());
    EXPECT_EQ(kActivatedId, updates[0]["thing_id"].asInt());
    EXPECT_EQ(kLampProduct, updates[0]["product_id"].asString());
    EXPECT_TRUE(updates[0]["time"].isUInt64());
    SendMarkerAndWait(1);
    // Two updates after the marker means the set itself was reported exactly once.
    EXPECT_EQ(2u, Received(SceneLinkTopics::kThingUpdate).size());
}

struct UnmatchedCase {
    const char* name;
    const char* thing_id;
};

class UnmatchedSet : public SceneLinkDevices, public ::testing::WithParamInterface<UnmatchedCase> {};

// Devices not yet activated have the id 0: a set that names no positive
// integer must not reach them, nor any other.
TEST_P(UnmatchedSet, ChangesNothingWhileAnUnactivatedDeviceExists)
{
    // The case relies on the fixture's unactivated device holding id 0.
    ASSERT_EQ(0, unactivated_->GetDeviceID());
    std::string set = R"({"attribute":{"power":"true","level":"9"})";
    // An empty thing_id leaves the key out entirely, which is the "Missing" case.
    if (*GetParam().thing_id) {
        set = std::string(R"({"thing_id":)") + GetParam().thing_id + R"(,"attribute":{"power":"true","level":"9"}})";
    }
    Send(SceneLinkTopics::kThingSet, set);
    SendMarkerAndWait(0);
    // The single plug-in set and the single update both belong to the marker.
    EXPECT_EQ(1u, PluginSets());
    EXPECT_EQ(1u, Received(SceneLinkTopics::kThingUpdate).size());
    XDeviceDataPoint points = unactivated_->CopyDataPoints();
    EXPECT_FALSE(points.GetDataPointByDPName("power")->GetBoolValue());
    EXPECT_EQ(0, LampValue("level"));
}

// Zero would name only the unactivated device. Negative, text, fraction and null values are not
// positive integers, 910002 is held by no device, and 99999999999 is beyond the 32-bit signed
// range.
INSTANTIATE_TEST_SUITE_P(ThingIds, UnmatchedSet,
                         ::testing::Values(UnmatchedCase{"Missing", ""}, UnmatchedCase{"Zero", "0"},
                                           UnmatchedCase{"Negative", "-910001"}, UnmatchedCase{"Text", "\"910001\""},
                                           UnmatchedCase{"Fraction", "910001.5"}, UnmatchedCase{"Null", "null"},
                                           UnmatchedCase{"Unknown", "910002"},
                                           UnmatchedCase{"TooLarge", "99999999999"}),
                         [](const ::testing::TestParamInfo<UnmatchedCase>& info) { return info.param.name; });

struct RefusedCase {
    const char* name;
    int plugin_result;
    const char* attribute;
    size_t plugin_sets;
};

class RefusedSet : public SceneLinkDevices, public ::testing::WithParamInterface<RefusedCase> {};

// Neither stored nor reported: the engines and the platform never hear of a
// value the device did not take.
TEST_P(RefusedSet, IsStoredAndReportedNowhere)
{
    // A plug-in result of -138 makes the plug-in refuse the set. That case is the only one whose
    // set reaches the plug-in, so its plugin_sets is 1 and the others use 0.
    host_.pluginResult = GetParam().plugin_result;
    Send(SceneLinkTopics::kThingSet, std::string(R"({"thing_id":910001,"attribute":)") + GetParam().attribute + "}");
    // The plug-in takes the marker set that follows.
    ASSERT_TRUE(WaitUntil([this] { return PluginSets() >= GetParam().plugin_sets; }, kWaitMs));
    // The result is reset so that the marker set is taken.
    host_.pluginResult = 0;
    SendMarkerAndWait(0);
    // The extra one is the marker's set.
    EXPECT_EQ(GetParam().plugin_sets + 1, PluginSets());
    EXPECT_EQ(1u, Received(SceneLinkTopics::kThingUpdate).size());
    EXPECT_EQ(0, LampValue("power"));
    EXPECT_EQ(0, LampValue("level"));
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedSet,
                         ::testing::Values(RefusedCase{"ByThePlugin", -138, R"({"power":"true","level":"5"})", 1},
                                           RefusedCase{"ValueThatDoesNotFit", 0, R"({"power":"true","level":"high"})",
                                                       0},
                                           RefusedCase{"NoDatapointOfTheDevice", 0, R"({"brightness":"5"})", 0},
                                           RefusedCase{"AttributeNotAnObject", 0, R"(["power","true"])", 0}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(SceneLinkDevices, ObjectMembersTravelAsCompactJsonText)
{
    // The nested object is reported as text with its spaces removed.
    Send(SceneLinkTopics::kThingSet, R"({"thing_id":910001,"attribute":{"label":{"a": [1, 2]}}})");
    std::vector<Json::Value> updates = WaitFor(SceneLinkTopics::kThingUpdate, 1);
    EXPECT_EQ(R"({"a":[1,2]})", updates[0]["attribute"]["label"].asString());
}

TEST_F(SceneLinkDevices, ChangeOfTwoDatapointsIsOneUpdateAndUnknownIndexesAreLeftOut)
{
    ASSERT_EQ(0, lamp_->DataPointUpdate(1, "true"));
    ASSERT_EQ(0, lamp_->DataPointUpdate(2, "7"));
    // Index 9 belongs to no datapoint, so it is logged and left out, while indexes 1 and 2 are
    // sent together in one update.
    lamp_->OnDeviceDataPointUpdated({1, 2, 9}, false, "");
    std::vector<Json::Value> updates = WaitFor(SceneLinkTopics::kThingUpdate, 1);
    Json::Value attribute(Json::objectValue);
    attribute["power"] = "true";
    attribute["level"] = "7";
    EXPECT_EQ(attribute, updates[0]["attribute"]);
    EXPECT_TRUE(CapturedLog::Contains("Get data point error![index:9]"));
}

TEST_F(SceneLinkDevices, GatewaysOwnChangeCarriesTheGatewaysIds)
{
    Json::Value gateway_template;
    // This gives the gateway a datapoint at index 4 named "armed", which the event below refers
    // to.
    ASSERT_TRUE(JsonText::Parse(R"([{"index":4,"type":1,"name":"armed"}])", gateway_template));
    ASSERT_EQ(0, core_.points.ReadTemplateFromJson(gateway_template));
    ASSERT_EQ(0, core_.points.GetDataPointByDPIndex(4)->SetValue("true"));
    std::vector<int> indexes = {4};
    int stranger = 0;
    // Another pointer in the third place is nothing this link can read.
    ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_DATAPOINTS_UPDATED, nullptr, &indexes, &stranger);
    ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_DATAPOINTS_UPDATED, nullptr, &indexes, &core_);
    std::vector<Json::Value> updates = WaitFor(SceneLinkTopics::kThingUpdate, 1);
    SendMarkerAndWait(1);
    // Two updates, one from core_ and one from the marker, show that the event carrying &stranger
    // produced none.
    ASSERT_EQ(2u, Received(SceneLinkTopics::kThingUpdate).size());
    // The report carries the gateway's mac and thing_id rather than any device's.
    EXPECT_EQ("A1B2C3D4E5F6", updates[0]["mac"].asString());
    EXPECT_EQ(100321, updates[0]["thing_id"].asInt());
    EXPECT_EQ(core_.identity.product_id, updates[0]["product_id"].asString());
    EXPECT_EQ("true", updates[0]["attribute"]["armed"].asString());
}

TEST_F(SceneLinkDevices, SceneUpdateAndExecuteAreSentAsTheEngineReadsThem)
{
    sep_->SendSEPUpdate(1);
    sep_->SendSEPExecute(77);
    // The update is read as {"code":1} and the execute as {"scene_id":77}.
    EXPECT_EQ(1u, WaitFor(SceneLinkTopics::kUpdate, 1)[0]["code"].asUInt());
    EXPECT_EQ(77, WaitFor(SceneLinkTopics::kExecute, 1)[0]["scene_id"].asInt());
}

TEST_F(SceneLinkDevices, ForeignTopicsAndUnparsableMessagesAreIgnored)
{
    const std::string set = R"({"thing_id":910001,"attribute":{"power":"true"}})";
    // None of these reaches a device: the topic without the prefix, the topic with an extra level,
    // a negative length, null data, truncated JSON, and a config request whose body is an array.
    sep_->OnRecvSEPMessage("scene/device/thing/set", set.c_str(), static_cast<int>(set.size()));
    sep_->OnRecvSEPMessage("$zarni/scene/device/thing/set/extra", set.c_str(), static_cast<int>(set.size()));
    sep_->OnRecvSEPMessage(SceneLinkTopics::kThingSet, set.c_str(), -1);
    sep_->OnRecvSEPMessage(SceneLinkTopics::kThingSet, nullptr, 4);
    Send(SceneLinkTopics::kThingSet, "{\"thing_id\":910001,");
    Send(SceneLinkTopics::kConfigGet, "[1]");
    SendMarkerAndWait(0);
    EXPECT_EQ(1u, PluginSets());
    // An array body for config get produces no config result at all.
    EXPECT_TRUE(Received(SceneLinkTopics::kConfigResult).empty());
    EXPECT_EQ(0, LampValue("power"));
}

} // namespace
