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

constexpr char kPush[] = "$zarni/ptp/GW";
const char* const kOneGang = PlatformStandin::ProductId("One-gang switch");
const char* const kTwoGang = PlatformStandin::ProductId("Two-gang switch");
const char* const kThreeGang = PlatformStandin::ProductId("Three-gang switch");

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

TEST_P(ProductTable, MapsAndAcceptsTheJoin)
{
    const ProductCase& c = GetParam();
    EXPECT_EQ(c.platformProduct, qz_handleDeviceInfo::Pikko_Zu_Wang(c.hubProduct)["dev_model_id"].asString());
    EXPECT_TRUE(qz_handleDeviceInfo::isValidJoinDeviceType(c.operateId, c.hubProduct, "00:11"));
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
    EXPECT_EQ("-1", qz_handleDeviceInfo::platformProduct("9999"));
    EXPECT_FALSE(qz_handleDeviceInfo::isValidJoinDeviceType("3", "3026", "m"));
    EXPECT_FALSE(qz_handleDeviceInfo::isValidJoinDeviceType("1006", "3027", "m"));
    EXPECT_FALSE(qz_handleDeviceInfo::isValidJoinDeviceType("1", "3022", "m")) << "operate 1 builds but never joins";
    EXPECT_FALSE(qz_handleDeviceInfo::isValidJoinDeviceType("3", "当前未接入设备", "m"));
    EXPECT_EQ(nullptr, qz_handleDeviceInfo::buildChannelDevice("42", "101", "1", Json::Value(), "-1", ""));
}

// A small cache of devices and the recording output, for the operations that
// work on the cache.
class DeviceServices : public ::testing::Test {
protected:
    void AddDevice(const std::string& sn, const std::string& product, int channels, const std::string& firstNode)
    {
        auto dev = std::make_unique<HwSubDev>();
        dev->sn = sn;
        dev->mac = sn.substr(0, 2) + ":" + sn.substr(2);
        dev->dev_model_id = product;
        for (int i = 1; i <= channels; ++i) {
            const std::string channel = std::to_string(i);
            const std::string node = std::to_string(std::stoi(firstNode) + i - 1);
            dev->channelDevs[channel] =
                qz_handleDeviceInfo::buildChannelDevice("3", node, channel, Json::Value("OFF"), "-1", "");
            nodes_[node] = dev->mac + "_" + channel;
        }
        devs_[sn] = std::move(dev);
    }

    RecordingOutput out_;
    qz_handleDeviceInfo info_{out_, out_};
    HwSubDevMap devs_;
    qz_handleDeviceInfo::NodeMap nodes_;
};

TEST_F(DeviceServices, SwitchStatusIsReportedOnceWithTheChannelsDatapoint)
{
    AddDevice("AA0002", kTwoGang, 2, "201");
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
    info_.handleDeviceStatusChanged(devs_, nodes_, "101", "DIMMABLE_LIGHT_STATUS", Json::Value("ON"), kPush);
    info_.handleDeviceStatusChanged(devs_, nodes_, "301", "SWITCH", Json::Value("ON"), kPush);
    info_.handleDeviceStatusChanged(devs_, nodes_, "999", "SWITCH", Json::Value("ON"), kPush);
    EXPECT_TRUE(out_.publications.empty());

    info_.handleDeviceStatusChanged(devs_, nodes_, "101", "SWITCH", Json::Value("ON"), kPush);
    ASSERT_EQ(1u, out_.publications.size());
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
    EXPECT_EQ(-1, info_.onSetDevService(devs_, "NOPE", Parse(R"([{"value":true}])")));
    EXPECT_TRUE(out_.requests.empty());
}

TEST_F(DeviceServices, DeviceListThenOneSyncPerSwitchDevice)
{
    AddDevice("AA0001", kOneGang, 1, "101");
    AddDevice("AA0002", kTwoGang, 2, "201");
    AddDevice("AA0009", "410100", 1, "301");
    dynamic_cast<HwSwitch*>(devs_["AA0002"]->channelDev("2"))->on = true;
    EXPECT_EQ(0, info_.onGetDevService(devs_, kPush));

    ASSERT_EQ(3u, out_.publications.size());
    EXPECT_EQ("$zarni/ptp/GW/devices", out_.publications[0].topic);
    EXPECT_EQ(3u, out_.publications[0].message["devices"].size());
    EXPECT_TRUE(devs_["AA0009"]->online);
    EXPECT_EQ("$zarni/ptp/GW/device/sync", out_.publications[2].topic);
    EXPECT_EQ(Parse(R"({"devices":[{"mac":"AA0002","product_id":")" + std::string(kTwoGang) +
                    R"(","state":true,"datapoints":[{"name":"PowerSwitch_1","value":false},)"
                    R"({"name":"PowerSwitch_2","value":true}]}]})"),
              out_.publications[2].message);
}

TEST_F(DeviceServices, DeviceListThatCannotGoOutIsReportedAndSyncsNothing)
{
    AddDevice("AA0001", kOneGang, 1, "101");
    out_.brokerDown = true;
    EXPECT_EQ(-1, info_.onGetDevService(devs_, kPush));
    EXPECT_TRUE(out_.publications.empty());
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
    AddDevice("CC0001", c.product, 2, "101");
    devs_["CC0001"]->channelDevs["2"]->devroomid = "1";
    info_.addCCuDevicesToRoom(*devs_["CC0001"], "7", {});

    ASSERT_EQ(1u, out_.requests.size()) << "the channel already in a room stays where it is";
    const RecordingOutput::Request& r = out_.requests[0];
    EXPECT_EQ("SETUP_NODE", r.opcode);
    EXPECT_EQ("101", r.nodeid);
    EXPECT_EQ("RQ_Config", r.requester);
    EXPECT_EQ(std::string(c.name) + "1", r.arg["name"].asString());
    EXPECT_EQ(c.icon, r.arg.get("device_icon", "").asString());
    EXPECT_EQ("1", r.arg["device_pos"].asString());
    EXPECT_EQ("7", r.arg["room_id"].asString());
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
    info_.addCCuDevicesToRoom(*devs_["DD0001"], "7", {});
    EXPECT_TRUE(out_.requests.empty()) << "a gateway whose id is not known is skipped";
    EXPECT_EQ("-1", devs_["DD0001"]->channelDevs["1"]->devroomid);

    info_.addCCuDevicesToRoom(*devs_["DD0001"], "7", {{"122", "1"}});
    ASSERT_EQ(1u, out_.requests.size());
    EXPECT_EQ("SET_CENTRAL_AC_GW", out_.requests[0].opcode);
    EXPECT_EQ("1", out_.requests[0].nodeid);
    EXPECT_EQ("RQ_Config", out_.requests[0].requester);
    EXPECT_EQ("7", out_.requests[0].arg["room_id"].asString());
}

TEST_F(DeviceServices, RequesterFollowsProductAndOpcode)
{
    EXPECT_EQ(-1, info_.on_Send_Service("SWITCH", "", Json::Value("ON"), kOneGang));
    info_.on_Send_Service("SWITCH", "5", Json::Value("ON"), "450401");
    info_.on_Send_Service("SETUP_NODE", "5", Json::Value("x"), kOneGang);
    info_.on_Send_Service("SWITCH", "5", Json::Value("ON"), kOneGang);
    ASSERT_EQ(3u, out_.requests.size());
    EXPECT_EQ("RQ_CentralAC", out_.requests[0].requester);
    EXPECT_EQ("RQ_Config", out_.requests[1].requester);
    EXPECT_EQ("RQ_Server", out_.requests[2].requester);
}

} // namespace
