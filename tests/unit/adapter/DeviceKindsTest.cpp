/*
 * Checks how qz_handleDeviceInfo::buildChannelDevice turns an operate id and a hub status into a
 * channel device whose describe() gives the fields reported to the platform. Each case parses its
 * status and expected fields as JSON and builds the channel with fixed node, channel, room and
 * name values. It then compares the description and the identifying members copied from those
 * arguments.
 */
#include <gtest/gtest.h>

#include <string>

#include "CheckedJson.h"
#include "qz_handleDeviceInfo.h"

namespace {

struct StatusCase {
    const char* name;
    const char* operateId;
    const char* status; // JSON text; "null" for no status
    const char* fields; // what the channel holds afterwards
};

class StatusReading : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusReading, FillsTheChannel)
{
    const StatusCase& c = GetParam();
    Json::Value status;
    Json::Value expected;
    // A status text of null parses to a null value, which the NoStatus cases use to get each
    // kind's defaults.
    ASSERT_TRUE(CheckedJson::parse(c.status, status));
    ASSERT_TRUE(CheckedJson::parse(c.fields, expected));
    // Arguments as used here: operate id, node id "105", channel "2", status, room id "3" and name
    // "hall".
    auto channel = qz_handleDeviceInfo::buildChannelDevice(c.operateId, "105", "2", status, "3", "hall");
    ASSERT_NE(nullptr, channel);
    // describe() must equal the expected object exactly, so a missing or extra field fails.
    // Unknown texts such as HALF or TURBO map to "0", and mistyped members leave the defaults in
    // place.
    EXPECT_EQ(expected, channel->describe());
    EXPECT_EQ("105", channel->nodeid);
    EXPECT_EQ("2", channel->channel);
    EXPECT_EQ(c.operateId, channel->operateid);
    EXPECT_EQ("3", channel->devroomid);
    EXPECT_EQ("hall", channel->devname);
}

// Worked values: temperatures go out in tenths as text, so 22.5 gives "225" and 19 gives "190". A
// time_off of "02:30" becomes a downtime of 150 minutes, and "01:05" becomes 65. A filter alarm
// time of 3000 with 1200 worked leaves 1800, while 100 with 400 worked leaves 0 rather than a
// negative count. The indoor unit reports whole numbers, 25.8 becoming 25. An alarm with no status
// defaults to sound "0" and power_style "1".
INSTANTIATE_TEST_SUITE_P(
    Kinds, StatusReading,
    ::testing::Values(
        StatusCase{"SwitchOn", "3", R"("ON")", R"({"on":true})"},
        StatusCase{"SwitchOff", "510", R"("OFF")", R"({"on":false})"},
        StatusCase{"SwitchNoStatus", "1", "null", R"({"on":false})"},
        StatusCase{"CurtainOpen", "1006", R"("OPEN")", R"({"mode":"1"})"},
        StatusCase{"CurtainStop", "1007", R"("STOP")", R"({"mode":"2"})"},
        StatusCase{"CurtainOdd", "1001", R"("HALF")", R"({"mode":"0"})"},
        StatusCase{"ScenePanel", "11503", R"({"key":0})", R"({"key":"switch0"})"},
        StatusCase{"LeakSensor", "3004", R"({"alarm":{"normal":0},"battery":87})",
                   R"({"alarm":"0","battery":"87","sound":"","power_style":"","state":"","left_battery":""})"},
        StatusCase{"Alarm", "11002", R"({"alarm":1,"battery":50,"sound":2,"power":0})",
                   R"({"alarm":"1","battery":"50","sound":"2","power_style":"0","state":"","left_battery":""})"},
        StatusCase{"AlarmNoStatus", "11002", "null",
                   R"({"alarm":"","battery":"","sound":"0","power_style":"1","state":"","left_battery":""})"},
        StatusCase{"Sos", "3504", R"({"alarm":1,"battery":100})",
                   R"({"alarm":"1","battery":"100","sound":"","power_style":"","state":"","left_battery":""})"},
        StatusCase{"DoorClosed", "3497", R"({"status":"CLOSE","battery":100})",
                   R"({"alarm":"","battery":"","sound":"","power_style":"","state":"0","left_battery":"100"})"},
        StatusCase{"DoorNoStatus", "3497", "null",
                   R"({"alarm":"","battery":"","sound":"","power_style":"","state":"1","left_battery":"100"})"},
        StatusCase{"Dimmer", "507", R"({"switch":"OFF","bri":40})", R"({"on":false,"brightness":"40"})"},
        StatusCase{"DimmerNoStatus", "507", "null", R"({"on":true,"brightness":"100"})"},
        StatusCase{"FloorHeating", "12504",
                   R"({"on":false,"run_model":"AUTO","work_temperature":22.5,"current_real_temperature":19})",
                   R"({"on":false,"mode":"0","target":"225","current":"190"})"},
        StatusCase{"FloorHeatingNoStatus", "12503", "null",
                   R"({"on":true,"mode":"1","target":"100","current":"100"})"},
        StatusCase{"FreshAir", "14002",
                   R"({"on":true,"speed":3,"runModel":"MANUAL","cur_temperature":21.3,"time_off":"02:30",)"
                   R"("filterScreenAlarmTime":3000,"filterScreenWorkTime":1200})",
                   R"({"fan":"3","on":true,"mode":0,"current":"213","downtime":150,"total_time":3000,"left_time":1800})"},
        StatusCase{"FreshAirFilterOverdue", "14002",
                   R"({"time_off":"00:00","filterScreenAlarmTime":100,"filterScreenWorkTime":400})",
                   R"({"fan":"1","on":true,"mode":1,"current":"100","downtime":0,"total_time":100,"left_time":0})"},
        StatusCase{"FanCoil", "15002",
                   R"({"on":false,"fan_speed":"MID","room_temperature":26,"setting_temperature":24.5,)"
                   R"("run_model":"DEHUMIDIFICATION","timing_shutdown":{"enable":false,"time":"01:05"}})",
                   R"({"on":false,"fan":"2","current":"260","target":"245","mode":"4","downtime":65,"enable":false})"},
        StatusCase{"FanCoilOddValues", "15003", R"({"fan_speed":"TURBO","run_model":"HEAT"})",
                   R"({"on":true,"fan":"0","current":"100","target":"100","mode":"1","downtime":0,"enable":true})"},
        StatusCase{"AcGateway", "12001", R"({"num":2})", R"({"num":0})"},
        StatusCase{"IndoorUnit", "-13",
                   R"({"on":false,"roomTemperature":25.8,"settingTemperature":"23","fanSpeed":"HIGH","runModel":"AIR_SUPPLY"})",
                   R"({"on":false,"current":25,"target":23,"fan":"3","mode":3})"},
        StatusCase{"IndoorUnitEmptyStatus", "-13", R"("")",
                   R"({"on":true,"current":100,"target":100,"fan":"1","mode":1})"},
        StatusCase{"MistypedMembersKeepDefaults", "12504",
                   R"({"on":"yes","work_temperature":"warm","current_real_temperature":[1]})",
                   R"({"on":true,"mode":"1","target":"100","current":"100"})"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

} // namespace
