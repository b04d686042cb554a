/*
 * Checks qz_handleDeviceInfo, which maps hub devices to the platform's products and datapoints in
 * both directions. Hub status changes become publications under the push topic passed to each
 * call, and gateway datapoint sets become hub requests. A device list request publishes the list,
 * then one sync per device that has values, and room placement queues setup requests.
 * RecordingOutput serves as both publisher and hub request queue, so tests read back what was
 * published or queued. The DeviceServices fixture builds HwSubDev entries and the node map by
 * hand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CheckedJson.h"
#include "HwSwitch.h"
#include "PlatformStandin.h"
#include "RecordingOutput.h"
#include "qz_handleDeviceInfo.h"

namespace {

// The prefix given to every call; publications go to it with "/devicestatechange", "/devices" or
// "/device/sync" appended.
constexpr char kPush[] = "$zarni/ptp/GW";
// Switch product ids come from PlatformStandin, and every table below compares against whatever
// ids it gives.
const char* const kOneGang = PlatformStandin::ProductId("One-gang switch");
const char* const kTwoGang = PlatformStandin::ProductId("Two-gang switch");
const char* const kThreeGang = PlatformStandin::ProductId("Three-gang switch");

// A parse failure counts as a test failure and yields a null value, so a broken expected text
// shows up at once.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(CheckedJson::parse(text, value)) << text;
    return value;
}

// The product table: what each hub product becomes, and with which operate
// id it may join.
struct ProductCase {
    const char* hubProduct;
    const char* operateId;
    const char* platformProduct;
};

class ProductTable : public ::testing::TestWithParam<ProductCase> {};

// Each row checks that the hub product maps to the platform product, found under "dev_model_id",
// and that the operate id may join with that hub product. It also checks that the operate id
// builds a channel device.
TEST_P(ProductTable, MapsAndAcceptsTheJoin)
{
    const ProductCase& c = GetParam();
    EXPECT_EQ(c.platformProduct, qz_handleDeviceInfo::Pikko_Zu_Wang(c.hubProduct)["dev_model_id"].asString());
    EXPECT_TRUE(qz_handleDeviceInfo::isValidJoinDeviceType(c.operateId, c.hubProduct, "00:11"));
    // Arguments are operate id, node, channel, initial status, room id "-1" for no room, and an
    // empty name.
    EXPECT_NE(nullptr, qz_handleDeviceInfo::buildChannelDevice(c.operateId, "101", "1", Json::Value(), "-1", ""))
        << "every product that may join must have a channel kind";
}

INSTANTIATE_TEST_SUITE_P(Products, ProductTable,
                         ::testing::Values(ProductCase{"3022", "3", kOneGang}, ProductCase{"3023", "3", kTwoGang},
                                           ProductCase{"3024", "3", kThreeGang}, ProductCase{"3026", "1006", "410100"},
                                           ProductCase{"3027", "1007", "410200"}, ProductCase{"3069", "510", "400201"},
                                           ProductCase{"3025", "11503", "420100"}, ProductCase{"3055", "3004", "440500"},
                                           ProductCase{"3054", "3504", "440400"}, ProductCase{"3057", "11002", "440300"},
                                           ProductCase{"3049", "3007", "440200"}, ProductCase{"3051", "3497", "440100"},
                                           ProductCase{"3029", "12504", "450300"}, ProductCase{"3030", "12503", "450301"},
                                           ProductCase{"3032", "14002", "450200"}, ProductCase{"3028", "507", "430100"},
                                           ProductCase{"3031", "15002", "450100"}, ProductCase{"142", "15003", "450101"},
                                           ProductCase{"3062", "12001", "450400"}));

TEST(ProductTable, UnknownProductsAndMismatchedJoinsAreRefused)
{
    // An unknown hub product maps to "-1".
    EXPECT_EQ("-1", qz_handleDeviceInfo::platformProduct("9999"));
    // An operate id valid for one product is refused with another, so the join check looks at the
    // pair, not each half alone.
    EXPECT_FALSE(qz_handleDeviceInfo::isValidJoinDeviceType("3", "3026", "m"));
    EXPECT_FALSE(qz_handleDeviceInfo::isValidJoinDeviceType("1006", "3027", "m"));
    EXPECT_FALSE(qz_handleDeviceInfo::isValidJoinDeviceType("1", "3022", "m")) << "operate 1 builds but never joins";
    EXPECT_FALSE(qz_handleDeviceInfo::isValidJoinDeviceType("3", "当前未接入设备", "m"));
    // An operate id with no channel kind gives nullptr.
    EXPECT_EQ(nullptr, qz_handleDeviceInfo::buildChannelDevice("42", "101", "1", Json::Value(), "-1", ""));
}

// A small cache of devices and the recording output, for the operations that
// work on the cache.
class DeviceServices : public ::testing::Test {
protected:
    // Every channel built here is a switch channel (operate id "3") starting OFF, whatever the
    // product. A non-switch product therefore shows that the product, not the channel kind,
    // decides what is reported.
    void AddDevice(const std::string& sn, const std::string& product, int channels, const std::string& firstNode)
    {
        auto dev = std::make_unique<HwSubDev>();
        dev->sn = sn;
        // The mac puts a colon after the first two characters: sn "AA0002" gives "AA:0002".
        dev->mac = sn.substr(0, 2) + ":" + sn.substr(2);
        dev->dev_model_id = product;
        for (int i = 1; i <= channels; ++i) {
            const std::string channel = std::to_string(i);
            // Channel i sits on node firstNode + i - 1: firstNode "201" with 2 channels gives
            // nodes "201" and "202", mapped to "AA:0002_1" and "AA:0002_2".
            const std::string node = std::to_string(std::stoi(firstNode) + i - 1);
            dev->channelDevs[channel] =
                qz_handleDeviceInfo::buildChannelDevice("3", node, channel, Json::Value("OFF"), "-1", "");
            nodes_[node] = dev->mac + "_" + channel;
        }
        devs_[sn] = std::move(dev);
    }

    // A one-channel device of another family, built from the hub's status.
    void AddFamilyDevice(const std::string& sn, const std::string& product, const std::string& operateId,
                         const std::string& node, const std::string& status)
    {
        auto dev = std::make_unique<HwSubDev>();
        dev->sn = sn;
        // Here mac equals sn, with a single channel "1".
        dev->mac = sn;
        dev->dev_model_id = product;
        // The initial state is parsed from status, so "null" gives a channel with no known values.
        dev->channelDevs["1"] = qz_handleDeviceInfo::buildChannelDevice(operateId, node, "1", Parse(status), "-1", "");
        nodes_[node] = dev->mac + "_1";
        devs_[sn] = std::move(dev);
    }

    RecordingOutput out_;
    // The same RecordingOutput serves as publisher and as request queue.
    qz_handleDeviceInfo info_{out_, out_};
    HwSubDevMap devs_;
    // Maps node id to "<mac>_<channel>", the form both builders give each entry.
    qz_handleDeviceInfo::NodeMap nodes_;
};

TEST_F(DeviceServices, SwitchStatusIsReportedOnceWithTheChannelsDatapoint)
{
    AddDevice("AA0002", kTwoGang, 2, "201");
    // Node "202" is channel 2 of AA0002, so the datapoint is PowerSwitch_2. The message carries
    // the sn, not the colon form mac holds, and state 1.
    info_.handleDeviceStatusChanged(devs_, nodes_, "202", "SWITCH", Json::Value("ON"), kPush);
    ASSERT_EQ(1u, out_.publications.size());
    EXPECT_EQ("$zarni/ptp/GW/devicestatechange", out_.publications[0].topic);
    EXPECT_EQ(Parse(R"({"mac":"AA0002","product_id":")" + std::string(kTwoGang) +
                    R"(","state":1,"datapoints":[{"name":"PowerSwitch_2","value":true}]})"),
              out_.publications[0].message);

    info_.handleDeviceStatusChanged(devs_, nodes_, "202", "SWITCH", Json::Value("ON"), kPush);
    EXPECT_EQ(1u, out_.publications.size()) << "an unchanged state is not reported again";
}

TEST_F(DeviceServices, OnlySwitchStatusOfKnownSwitchesIsReported)
{
    AddDevice("AA0001", kOneGang, 1, "101");
    AddDevice("AA0009", "410100", 1, "301");
    // Nothing is published for a dimmer opcode on a switch, a SWITCH event on product 410100 even
    // though its channel is a switch, or an unknown node.
    info_.handleDeviceStatusChanged(devs_, nodes_, "101", "DIMMABLE_LIGHT_STATUS", Json::Value("ON"), kPush);
    info_.handleDeviceStatusChanged(devs_, nodes_, "301", "SWITCH", Json::Value("ON"), kPush);
    info_.handleDeviceStatusChanged(devs_, nodes_, "999", "SWITCH", Json::Value("ON"), kPush);
    EXPECT_TRUE(out_.publications.empty());

    info_.handleDeviceStatusChanged(devs_, nodes_, "101", "SWITCH", Json::Value("ON"), kPush);
    ASSERT_EQ(1u, out_.publications.size());
    // A one-gang switch's datapoint carries no channel suffix.
    EXPECT_EQ("PowerSwitch", out_.publications[0].message["datapoints"][0]["name"].asString());
}

struct SetCase {
    const char* name;
    const char* product;
    int channels;
    const char* datapoints;
    int result;
    std::vector<std::pair<std::string, std::string>> expected; // node, arg
};

class DatapointSet : public DeviceServices, public ::testing::WithParamInterface<SetCase> {};

// Each expected request is a SWITCH from RQ_Server to the channel's node, in datapoint order.
TEST_P(DatapointSet, BecomesSwitchRequests)
{
    const SetCase& c = GetParam();
    AddDevice("BB0001", c.product, c.channels, "101");
    EXPECT_EQ(c.result, info_.onSetDevService(devs_, "BB0001", Parse(c.datapoints)));
    ASSERT_EQ(c.expected.size(), out_.requests.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ("SWITCH", out_.requests[i].opcode);
        EXPECT_EQ(c.expected[i].first, out_.requests[i].nodeid);
        EXPECT_EQ(c.expected[i].second, out_.requests[i].arg.asString());
        EXPECT_EQ("RQ_Server", out_.requests[i].requester);
    }
}

// A datapoint names its channel by name or by index, and channel n is node 100 + n, so
// PowerSwitch_3 goes to 103. Booleans and 0 pass but a string does not. An unknown channel or an
// empty list gives -1, and a non-switch product gives 0 with no requests.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatapointSet,
    ::testing::Values(
        SetCase{"OneGangOff", kOneGang, 1, R"([{"index":1,"type":11,"name":"PowerSwitch","value":false}])", 0, {{"101", "OFF"}}},
        SetCase{"SwitchProductOn", "400201", 1, R"([{"index":1,"value":true}])", 0, {{"101", "ON"}}},
        SetCase{"ThirdGangOff", kThreeGang, 3, R"([{"name":"PowerSwitch_3","value":false}])", 0, {{"103", "OFF"}}},
        SetCase{"TwoGangsAtOnce", kTwoGang, 2,
                R"([{"name":"PowerSwitch_2","value":true},{"name":"PowerSwitch_1","value":0}])", 0,
                {{"102", "ON"}, {"101", "OFF"}}},
        SetCase{"UnknownChannel", kTwoGang, 2, R"([{"name":"PowerSwitch_7","value":true}])", -1, {}},
        SetCase{"ValueNotBoolean", kOneGang, 1, R"([{"name":"PowerSwitch","value":"on"}])", -1, {}},
        SetCase{"NoDatapoints", kOneGang, 1, R"([])", -1, {}},
        SetCase{"NotASwitch", "410100", 1, R"([{"name":"x","value":true}])", 0, {}}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return info.param.name; });

TEST_F(DeviceServices, SetForAnUnknownDeviceSendsNothing)
{
    // An sn missing from the map gives -1.
    EXPECT_EQ(-1, info_.onSetDevService(devs_, "NOPE", Parse(R"([{"value":true}])")));
    EXPECT_TRUE(out_.requests.empty());
}

TEST_F(DeviceServices, DeviceListThenOneSyncPerSwitchDevice)
{
    AddDevice("AA0001", kOneGang, 1, "101");
    AddDevice("AA0002", kTwoGang, 2, "201");
    AddDevice("AA0009", "410100", 1, "301");
    // Turns gang 2 on so the sync shows a mixed state; channelDev returns the base type, hence the
    // cast.
    dynamic_cast<HwSwitch*>(devs_["AA0002"]->channelDev("2"))->on = true;
    EXPECT_EQ(0, info_.onGetDevService(devs_, kPush));

    // The count is one list plus one sync for each of the two switches; product 410100 gets no
    // sync, though the list marks it online.
    ASSERT_EQ(3u, out_.publications.size());
    EXPECT_EQ("$zarni/ptp/GW/devices", out_.publications[0].topic);
    EXPECT_EQ(3u, out_.publications[0].message["devices"].size());
    EXPECT_TRUE(devs_["AA0009"]->online);
    // The sync's state is boolean true, unlike the number 1 in a state change.
    EXPECT_EQ("$zarni/ptp/GW/device/sync", out_.publications[2].topic);
    EXPECT_EQ(Parse(R"({"devices":[{"mac":"AA0002","product_id":")" + std::string(kTwoGang) +
                    R"(","state":true,"datapoints":[{"name":"PowerSwitch_1","value":false},)"
                    R"({"name":"PowerSwitch_2","value":true}]}]})"),
              out_.publications[2].message);
}

TEST_F(DeviceServices, DeviceListThatCannotGoOutIsReportedAndSyncsNothing)
{
    AddDevice("AA0001", kOneGang, 1, "101");
    // Every publication fails while brokerDown is set, so nothing is recorded and the list request
    // reports -1.
    out_.brokerDown = true;
    EXPECT_EQ(-1, info_.onGetDevService(devs_, kPush));
    EXPECT_TRUE(out_.publications.empty());
}

// A hub event for a device of another family: the datapoints it must report,
// "[]" for none.
struct FamilyEventCase {
    const char* name;
    const char* product;
    const char* operateId;
    const char* status;
    const char* opcode;
    const char* arg;
    const char* datapoints;
};

class FamilyEvent : public DeviceServices, public ::testing::WithParamInterface<FamilyEventCase> {};

// The device starts from the row's status and one hub event arrives on node 301; a datapoints text
// of "[]" means nothing may be published.
TEST_P(FamilyEvent, ReportsWhatChanged)
{
    const FamilyEventCase& c = GetParam();
    AddFamilyDevice("EE0001", c.product, c.operateId, "301", c.status);
    info_.handleDeviceStatusChanged(devs_, nodes_, "301", c.opcode, Parse(c.arg), kPush);
    const Json::Value expected = Parse(c.datapoints);
    if (expected.empty()) {
        // gtest evaluates the streamed text only when the expectation fails, so publications[0] is
        // read only when something was published.
        EXPECT_TRUE(out_.publications.empty()) << CheckedJson::compact(out_.publications[0].message);
        return;
    }
    ASSERT_EQ(1u, out_.publications.size());
    EXPECT_EQ("$zarni/ptp/GW/devicestatechange", out_.publications[0].topic);
    Json::Value message(Json::objectValue);
    message["mac"] = "EE0001";
    message["product_id"] = c.product;
    // In these messages state is always 1 and mac is the sn.
    message["state"] = 1;
    message["datapoints"] = expected;
    EXPECT_EQ(message, out_.publications[0].message);
}

// An alarm counts when normal turns 0, and other values are ignored. Battery must be in range.
// Door OPEN reports ContactOpen true while AJAR is ignored. Curtain STOP is mode 2, CLOSE is 0.
// Target temperature goes out in tenths (23.5 gives 235). Filter time left is alarm time minus
// work time: 3000 − 1200 = 1800. A timer of "00:30" is 30 minutes. Indoor AUTO is WorkMode 5.
// Placement-only or setup text and a non-numeric key report nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, FamilyEvent,
    ::testing::Values(
        FamilyEventCase{"LeakAlarm", "440500", "3004", R"({"alarm":{"normal":1},"battery":90})", "SENSOR_BOOL_STATUS",
                        R"({"alarm":{"normal":0},"battery":90})", R"([{"name":"Alarm","value":true}])"},
        FamilyEventCase{"LeakUnchanged", "440500", "3004", R"({"alarm":{"normal":1},"battery":90})",
                        "SENSOR_BOOL_STATUS", R"({"alarm":{"normal":1},"battery":90})", "[]"},
        FamilyEventCase{"LeakOddNormal", "440500", "3004", R"({"alarm":{"normal":1},"battery":90})",
                        "SENSOR_BOOL_STATUS", R"({"alarm":{"normal":7}})", "[]"},
        FamilyEventCase{"BatteryOnly", "440200", "3007", R"({"alarm":{"normal":1},"battery":90})", "POWER_NOTIFY",
                        R"({"battery":20})", R"([{"name":"Battery","value":20}])"},
        FamilyEventCase{"BatteryOutOfRange", "440200", "3007", R"({"alarm":{"normal":1},"battery":90})",
                        "POWER_NOTIFY", R"({"battery":180})", "[]"},
        FamilyEventCase{"SosPressed", "440400", "3504", R"({"alarm":0,"battery":90})", "SOS_STATUS",
                        R"({"alarm":1})", R"([{"name":"Alarm","value":true}])"},
        FamilyEventCase{"DoorOpened", "440100", "3497", R"({"status":"CLOSE"})", "SENSOR_BOOL",
                        R"({"status":"OPEN"})", R"([{"name":"ContactOpen","value":true}])"},
        FamilyEventCase{"DoorAjar", "440100", "3497", R"({"status":"CLOSE"})", "SENSOR_BOOL",
                        R"({"status":"AJAR"})", "[]"},
        FamilyEventCase{"CurtainStops", "410100", "1006", R"("OPEN")", "CURTAIN_STATUS", R"("STOP")",
                        R"([{"name":"CurtainMode","value":2}])"},
        FamilyEventCase{"CurtainOddMode", "410100", "1006", R"("OPEN")", "CURTAIN_STATUS", R"("HALF")", "[]"},
        FamilyEventCase{"CurtainAnswer", "410200", "1007", R"("OPEN")", "CURTAIN_CONTROL", R"("CLOSE")",
                        R"([{"name":"CurtainMode","value":0}])"},
        FamilyEventCase{"DimmerSwitched", "430100", "507", R"({"switch":"ON","bri":50})", "SWITCH", R"("OFF")",
                        R"([{"name":"PowerSwitch","value":false}])"},
        FamilyEventCase{"DimmerBrightness", "430100", "507", R"({"switch":"ON","bri":50})", "ADJUST_LUMINANCE",
                        R"({"bri":30})", R"([{"name":"Brightness","value":30}])"},
        FamilyEventCase{"DimmerPartialKeepsSwitch", "430100", "507", R"({"switch":"OFF","bri":50})",
                        "DIMMABLE_LIGHT_STATUS", R"({"bri":50})", "[]"},
        FamilyEventCase{"HeatingTarget", "450300", "12504",
                        R"({"on":true,"run_model":"AUTO","work_temperature":22,"current_real_temperature":20})",
                        "SET_WORK_TEMPERATURE", R"({"work_temperature":23.5})",
                        R"([{"name":"TargetTemperature","value":235}])"},
        FamilyEventCase{"FreshAirWorkTimeOnly", "450200", "14002",
                        R"({"filterScreenAlarmTime":3000,"filterScreenWorkTime":1000,"speed":1})",
                        "CORVEL_FRESH_AIR_STATUS", R"({"filterScreenWorkTime":1200,"speed":2})",
                        R"([{"name":"FanSpeed","value":2},{"name":"FilterTimeLeft","value":1800}])"},
        FamilyEventCase{"FreshAirSpeedOnlyKeepsFilter", "450200", "14002",
                        R"({"filterScreenAlarmTime":3000,"filterScreenWorkTime":1000})", "FRESH_AIR_SPEED_SET",
                        R"({"speed":3})", R"([{"name":"FanSpeed","value":3}])"},
        FamilyEventCase{"FanCoilLockAndTimer", "450100", "15002", "null", "FAN_COIL_STATUS",
                        R"({"lock":true,"timing_shutdown":{"enable":false,"time":"00:30"}})",
                        R"([{"name":"ShutdownTimer","value":30},{"name":"ShutdownTimerEnable","value":false},)"
                        R"({"name":"ChildLock","value":true}])"},
        FamilyEventCase{"FanCoilTurbo", "450100", "15002", "null", "FAN_COIL_STATUS", R"({"fan_speed":"TURBO"})",
                        "[]"},
        FamilyEventCase{"IndoorUnit", "450401", "-13",
                        R"({"on":true,"roomTemperature":26,"settingTemperature":24,"fanSpeed":"LOW","runModel":"COLD"})",
                        "SET_CENTRAL_AC_INDOOR_UNIT", R"({"runModel":"AUTO"})", R"([{"name":"WorkMode","value":5}])"},
        FamilyEventCase{"IndoorUnitPlacedOnly", "450401", "-13", R"({"on":true})", "SET_CENTRAL_AC_INDOOR_UNIT",
                        R"({"name":"hall","room_id":3,"nodeid":"301"})", "[]"},
        FamilyEventCase{"RoomEntryIsNoStatus", "440100", "3497", R"({"status":"CLOSE"})", "SETUP_NODE",
                        R"({"status":"OPEN","name":"door"})", "[]"},
        FamilyEventCase{"KeyPressed", "420100", "11503", R"({"key":0})", "SHORTCUT_PANEL_ACTIVE", R"({"key":3})",
                        R"([{"name":"KeyPressed","value":3}])"},
        FamilyEventCase{"KeyWithoutNumber", "420100", "11503", R"({"key":0})", "SHORTCUT_PANEL_ACTIVE",
                        R"({"key":"up"})", "[]"}),
    [](const ::testing::TestParamInfo<FamilyEventCase>& info) { return info.param.name; });

TEST_F(DeviceServices, TheSameKeyPressedTwiceIsReportedTwice)
{
    AddFamilyDevice("EE0002", "420100", "11503", "302", R"({"key":0})");
    for (int i = 0; i < 2; ++i) {
        // A key press is an event, so the same key twice is reported twice, unlike a state that
        // did not change.
        info_.handleDeviceStatusChanged(devs_, nodes_, "302", "SHORTCUT_PANEL_ACTIVE", Parse(R"({"key":1})"), kPush);
    }
    ASSERT_EQ(2u, out_.publications.size());
    EXPECT_EQ(out_.publications[0].message, out_.publications[1].message);
}

TEST_F(DeviceServices, TheKeyOfASyncIsNoKeyPressedButStatesOfASyncAreReported)
{
    AddFamilyDevice("EE0002", "420100", "11503", "302", R"({"key":0})");
    AddFamilyDevice("EE0003", "440500", "3004", "303", R"({"alarm":{"normal":1},"battery":90})");
    // The final true marks a sync; a key read during a sync is not taken as a press, while a state
    // found then is reported.
    info_.handleDeviceStatusChanged(devs_, nodes_, "302", "SHORTCUT_PANEL_ACTIVE", Parse(R"({"key":1})"), kPush, true);
    EXPECT_TRUE(out_.publications.empty());
    info_.handleDeviceStatusChanged(devs_, nodes_, "303", "SENSOR_BOOL_STATUS", Parse(R"({"alarm":{"normal":0}})"),
                                    kPush, true);
    ASSERT_EQ(1u, out_.publications.size()) << "an alarm raised while the hub link was down is reported";
    EXPECT_EQ(Parse(R"([{"name":"Alarm","value":true}])"), out_.publications[0].message["datapoints"]);
}

// A gateway set for a device of another family: the requests it must queue.
struct FamilySetCase {
    const char* name;
    const char* product;
    const char* operateId;
    const char* datapoints;
    int result;
    std::vector<std::pair<std::string, std::string>> expected; // opcode, arg as JSON
};

class FamilySet : public DeviceServices, public ::testing::WithParamInterface<FamilySetCase> {};

TEST_P(FamilySet, BecomesTheTablesRequests)
{
    const FamilySetCase& c = GetParam();
    // The initial status is null, so no datapoint matches a known value beforehand.
    AddFamilyDevice("FF0001", c.product, c.operateId, "401", "null");
    EXPECT_EQ(c.result, info_.onSetDevService(devs_, "FF0001", Parse(c.datapoints)));
    ASSERT_EQ(c.expected.size(), out_.requests.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(c.expected[i].first, out_.requests[i].opcode);
        EXPECT_EQ(Parse(c.expected[i].second), out_.requests[i].arg);
        EXPECT_EQ("401", out_.requests[i].nodeid);
        // Requests for product 450401 come from RQ_CentralAC and all others from RQ_Server.
        EXPECT_EQ(std::string(c.product) == "450401" ? "RQ_CentralAC" : "RQ_Server", out_.requests[i].requester);
    }
}

// Datapoints turn into hub opcodes in the order given, matched by name or index, and each mode or
// speed number maps to a hub word. Heating and fan-coil temperatures come in tenths (205 gives
// 20.5, 180 gives 18); indoor-unit ones pass unchanged. An out-of-range value is skipped and gives
// -1 while the rest still go out. Read-only datapoints and sensors give -1. An unknown name or a
// missing value is skipped with 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FamilySet,
    ::testing::Values(
        FamilySetCase{"Dimmer", "430100", "507",
                      R"([{"index":1,"type":11,"name":"PowerSwitch","value":true},)"
                      R"({"index":2,"type":0,"name":"Brightness","value":70}])",
                      0, {{"SWITCH", R"("ON")"}, {"ADJUST_LUMINANCE", R"({"bri":70})"}}},
        FamilySetCase{"ByIndexWithoutName", "430100", "507", R"([{"index":2,"type":0,"value":5}])", 0,
                      {{"ADJUST_LUMINANCE", R"({"bri":5})"}}},
        FamilySetCase{"Curtain", "410100", "1006", R"([{"name":"CurtainMode","value":1}])", 0,
                      {{"CURTAIN_CONTROL", R"("OPEN")"}}},
        FamilySetCase{"FloorHeating", "450301", "12503",
                      R"([{"name":"WorkMode","value":0},{"name":"TargetTemperature","value":205}])", 0,
                      {{"SET_WORK_MODEL", R"({"run_model":"AUTO"})"},
                       {"SET_WORK_TEMPERATURE", R"({"work_temperature":20.5})"}}},
        FamilySetCase{"FreshAir", "450200", "14002",
                      R"([{"name":"PowerSwitch","value":false},{"name":"FanSpeed","value":2},)"
                      R"({"name":"WorkMode","value":0}])",
                      0,
                      {{"FRESH_AIR_SWITCH", R"({"on":false})"}, {"FRESH_AIR_SPEED_SET", R"({"speed":2})"},
                       {"FRESH_AIR_RUN_MODEL", R"({"runModel":"MANUAL"})"}}},
        FamilySetCase{"FanCoil", "450100", "15002",
                      R"([{"name":"WorkMode","value":4},{"name":"FanSpeed","value":0},)"
                      R"({"name":"TargetTemperature","value":180},{"name":"ChildLock","value":false}])",
                      0,
                      {{"FAN_COIL_SET_RUN_MODEL", R"({"run_model":"DEHUMIDIFICATION"})"},
                       {"FAN_COIL_SET_FUN_SPEED", R"({"fan_speed":"AUTO"})"},
                       {"FAN_COIL_SET_TEMPERATURE", R"({"setting_temperature":18})"},
                       {"FAN_COIL_SET_LOCK_STATUS", R"({"lock":false})"}}},
        FamilySetCase{"IndoorUnit", "450401", "-13",
                      R"([{"name":"PowerSwitch","value":true},{"name":"TargetTemperature","value":20}])", 0,
                      {{"SET_CENTRAL_AC_INDOOR_UNIT", R"({"on":true})"},
                       {"SET_CENTRAL_AC_INDOOR_UNIT", R"({"settingTemperature":20})"}}},
        FamilySetCase{"OutOfRangeSkippedRestSent", "450300", "12504",
                      R"([{"name":"TargetTemperature","value":900},{"name":"WorkMode","value":1}])", -1,
                      {{"SET_WORK_MODEL", R"({"run_model":"MANUAL"})"}}},
        FamilySetCase{"ReadOnly", "450300", "12504", R"([{"name":"CurrentTemperature","value":200}])", -1, {}},
        FamilySetCase{"SensorsObeyNothing", "440500", "3004", R"([{"name":"Alarm","value":false}])", -1, {}},
        FamilySetCase{"UnknownName", "450100", "15002", R"([{"name":"Turbo","value":1}])", 0, {}},
        FamilySetCase{"NoValue", "450100", "15002", R"([{"name":"FanSpeed"}])", 0, {}}),
    [](const ::testing::TestParamInfo<FamilySetCase>& info) { return info.param.name; });

// The list includes all three devices, but only those with values to report get a sync.
TEST_F(DeviceServices, DeviceListSyncsEveryFamilysValuesButNotItsEvents)
{
    AddFamilyDevice("EE0001", "440500", "3004", "301", R"({"alarm":{"normal":0},"battery":42})");
    AddFamilyDevice("EE0002", "420100", "11503", "302", R"({"key":0})");
    // Product 450400 with this status has no datapoints to sync.
    AddFamilyDevice("EE0003", "450400", "12001", "303", R"({"num":2})");
    EXPECT_EQ(0, info_.onGetDevService(devs_, kPush));
    ASSERT_EQ(2u, out_.publications.size()) << "a panel's key press and an empty template sync nothing";
    EXPECT_EQ(3u, out_.publications[0].message["devices"].size());
    EXPECT_EQ("$zarni/ptp/GW/device/sync", out_.publications[1].topic);
    // normal 0 is reported as Alarm true here too, with the battery alongside it.
    EXPECT_EQ(Parse(R"({"devices":[{"mac":"EE0001","product_id":"440500","state":true,"datapoints":[)"
                    R"({"name":"Alarm","value":true},{"name":"Battery","value":42}]}]})"),
              out_.publications[1].message);
}

struct PlacementCase {
    const char* product;
    const char* name;
    const char* icon;
};

class RoomPlacement : public DeviceServices, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(RoomPlacement, UnplacedChannelsGetTheDefaultNameAndIcon)
{
    const PlacementCase& c = GetParam();
    // Channel 2 is already in room 1, so only channel 1 is placed.
    AddDevice("CC0001", c.product, 2, "101");
    devs_["CC0001"]->channelDevs["2"]->devroomid = "1";
    // With an empty map no gateway id is known; this only matters for central AC gateways.
    info_.addCCuDevicesToRoom(*devs_["CC0001"], "7", {});

    ASSERT_EQ(1u, out_.requests.size()) << "the channel already in a room stays where it is";
    const RecordingOutput::Request& r = out_.requests[0];
    EXPECT_EQ("SETUP_NODE", r.opcode);
    EXPECT_EQ("101", r.nodeid);
    EXPECT_EQ("RQ_Config", r.requester);
    // The default name is the row's name with the channel position appended: channel 1 gives name
    // + "1".
    EXPECT_EQ(std::string(c.name) + "1", r.arg["name"].asString());
    // get with a "" default lets a product with no icon, the last row, compare equal to an empty
    // string.
    EXPECT_EQ(c.icon, r.arg.get("device_icon", "").asString());
    EXPECT_EQ("1", r.arg["device_pos"].asString());
    EXPECT_EQ("7", r.arg["room_id"].asString());
    // The channel's own room is updated as well as the request being queued.
    EXPECT_EQ("7", devs_["CC0001"]->channelDevs["1"]->devroomid);
}

INSTANTIATE_TEST_SUITE_P(Products, RoomPlacement,
                         ::testing::Values(PlacementCase{kOneGang, "灯控", "l_0"}, PlacementCase{kThreeGang, "灯控", "l_0"},
                                           PlacementCase{"410200", "窗帘面板", "m_0"},
                                           PlacementCase{"420100", "快捷按键设备", "q_0"},
                                           PlacementCase{"440500", "水浸探测器", "t_16"},
                                           PlacementCase{"440200", "人体传感器", "t_2"},
                                           PlacementCase{"440100", "门窗传感器", "t_3"},
                                           PlacementCase{"440400", "SOS按钮", "SOS"},
                                           PlacementCase{"440300", "声光报警器", "icon_edit_alarm_bangde"},
                                           PlacementCase{"430100", "Corvel调光面板", "l_0"},
                                           PlacementCase{"450301", "地暖设备", "icon_xinf_s"},
                                           PlacementCase{"450200", "新风控制面板", "icon_xinf_s"},
                                           PlacementCase{"450100", "Corvel风机盘管面板", "ac"},
                                           PlacementCase{"450101", "大金中央空调线控器", ""}));

TEST_F(DeviceServices, CentralAcGatewayIsPlacedByItsGatewayId)
{
    AddDevice("DD0001", "450400", 1, "122");
    // The last argument maps node id to gateway id; with it empty, node 122 has no gateway id and
    // is skipped, its room staying "-1".
    info_.addCCuDevicesToRoom(*devs_["DD0001"], "7", {});
    EXPECT_TRUE(out_.requests.empty()) << "a gateway whose id is not known is skipped";
    EXPECT_EQ("-1", devs_["DD0001"]->channelDevs["1"]->devroomid);

    // With node 122 mapped to "1", one SET_CENTRAL_AC_GW goes to node "1", the gateway id, not to
    // node 122.
    info_.addCCuDevicesToRoom(*devs_["DD0001"], "7", {{"122", "1"}});
    ASSERT_EQ(1u, out_.requests.size());
    EXPECT_EQ("SET_CENTRAL_AC_GW", out_.requests[0].opcode);
    EXPECT_EQ("1", out_.requests[0].nodeid);
    EXPECT_EQ("RQ_Config", out_.requests[0].requester);
    EXPECT_EQ("7", out_.requests[0].arg["room_id"].asString());
}

TEST_F(DeviceServices, RequesterFollowsProductAndOpcode)
{
    // An empty node id is refused with -1 and queues nothing.
    EXPECT_EQ(-1, info_.on_Send_Service("SWITCH", "", Json::Value("ON"), kOneGang));
    info_.on_Send_Service("SWITCH", "5", Json::Value("ON"), "450401");
    // SETUP_NODE comes from RQ_Config whatever the product, SWITCH for product 450401 from
    // RQ_CentralAC, and the rest from RQ_Server.
    info_.on_Send_Service("SETUP_NODE", "5", Json::Value("x"), kOneGang);
    info_.on_Send_Service("SWITCH", "5", Json::Value("ON"), kOneGang);
    ASSERT_EQ(3u, out_.requests.size());
    EXPECT_EQ("RQ_CentralAC", out_.requests[0].requester);
    EXPECT_EQ("RQ_Config", out_.requests[1].requester);
    EXPECT_EQ("RQ_Server", out_.requests[2].requester);
}

} // namespace
