/*
 * Checks FamilyTable against the device kinds in qz_handleDeviceInfo. The table names products and
 * datapoints, maps channel fields to reported values and turns platform values into hub arguments.
 * One list of offered products, each with an operate id and a sample status, ties every table
 * product to a channel that can be built. Further tests cover the control and status opcode sets,
 * the conversion of datapoint values into hub arguments and the refusal of malformed table text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CheckedJson.h"
#include "FamilyTable.h"
#include "qz_handleDeviceInfo.h"

namespace {

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(CheckedJson::parse(text, value)) << text;
    return value;
}

// Every platform product the adapter offers, with an operate id that builds
// its channel and a status as the hub reports it.
struct Offered {
    const char* product;
    const char* operateId;
    const char* status;
};

// Operate id 3 is shared by three products, so they map onto the same switch kind with different
// statuses.
const std::vector<Offered> kOffered = {
    {"1603bcc0b8a103e91603bcc0b8a16001", "3", R"("ON")"},
    {"1603bec0b8a203e91603bec0b8a28001", "3", R"("ON")"},
    {"1603bec0b8a303e91603bec0b8a32a01", "3", R"("OFF")"},
    {"400201", "510", R"("OFF")"},
    {"410100", "1006", R"("OPEN")"},
    {"410200", "1007", R"("STOP")"},
    {"420100", "11503", R"({"key":0})"},
    {"440500", "3004", R"({"alarm":{"normal":1},"battery":90})"},
    {"440400", "3504", R"({"alarm":0,"battery":90})"},
    {"440300", "11002", R"({"alarm":0,"battery":90,"sound":1,"power":1})"},
    {"440200", "3007", R"({"alarm":{"normal":1},"battery":90})"},
    {"440100", "3497", R"({"status":"CLOSE","battery":90})"},
    {"450300", "12504", R"({"on":true,"run_model":"AUTO","work_temperature":22,"current_real_temperature":20})"},
    {"450301", "12503", "null"},
    {"450200", "14002", "null"},
    {"430100", "507", R"({"switch":"ON","bri":50})"},
    {"450100", "15002", "null"},
    {"450101", "15003",
     R"({"on":true,"fan_speed":"LOW","room_temperature":25,"setting_temperature":26,)"
     R"("run_model":"HOT","timing_shutdown":{"enable":false,"time":"00:00"}})"},
    {"450400", "12001", R"({"num":1})"},
    {"450401", "-13", R"({"on":true,"roomTemperature":26,"settingTemperature":24,"fanSpeed":"LOW","runModel":"COLD"})"},
};

// The table names every datapoint the kinds can fill, in the type it is
// reported in: a field missing from a kind, or of another type, would never
// reach the platform.
TEST(FamilyTable, EveryOfferedProductHasDatapointsItsKindFills)
{
    const FamilyTable& table = FamilyTable::instance();
    for (const Offered& offered : kOffered) {
        SCOPED_TRACE(offered.product);
        // product() gives nullptr for an id the table lacks, and every offered product must be
        // found.
        const FamilyTable::Product* product = table.product(offered.product);
        ASSERT_NE(nullptr, product);
        auto channel =
            qz_handleDeviceInfo::buildChannelDevice(offered.operateId, "101", "1", Parse(offered.status), "-1", "");
        ASSERT_NE(nullptr, channel);
        // The shortcut panel event with key 2 is applied to every channel, so fields filled only
        // by that event hold a value before the check.
        channel->applyEvent("SHORTCUT_PANEL_ACTIVE", Parse(R"({"key":2})"));
        for (const FamilyTable::Datapoint& datapoint : product->datapoints) {
            EXPECT_FALSE(FamilyTable::reportValue(datapoint, channel->fields()).isNull()) << datapoint.name;
        }
    }
}

TEST(FamilyTable, SwitchDatapointsAreNamedAsTheSwitchPathNamesThem)
{
    for (const Offered& offered : kOffered) {
        // Only products that switchKind classifies as switches are checked. For them each
        // datapoint name must be the one switchDatapointName gives for its channel, and its type
        // must be boolean.
        if (qz_handleDeviceInfo::switchKind(offered.product) == qz_handleDeviceInfo::SwitchKind::kNone) {
            continue;
        }
        for (const FamilyTable::Datapoint& datapoint : FamilyTable::instance().product(offered.product)->datapoints) {
            EXPECT_EQ(qz_handleDeviceInfo::switchDatapointName(offered.product, datapoint.channel), datapoint.name);
            EXPECT_EQ(FamilyTable::kTypeBool, datapoint.type);
        }
    }
}

TEST(FamilyTable, AnswersToControlRequestsAreRoutedAsStatus)
{
    const FamilyTable& table = FamilyTable::instance();
    for (const char* opcode : {"CURTAIN_CONTROL", "ADJUST_LUMINANCE", "SET_WORK_TEMPERATURE", "FRESH_AIR_SWITCH",
                               "FAN_COIL_SET_LOCK_STATUS", "SET_CENTRAL_AC_INDOOR_UNIT"}) {
        // A count of 1 means the opcode is in the control set, so the hub's answer to it is
        // treated as a status report.
        EXPECT_EQ(1u, table.controlOpcodes().count(opcode)) << opcode;
    }
    EXPECT_EQ(1u, table.statusOpcodes().count("CURTAIN_STATUS"));
    EXPECT_EQ(1u, table.statusOpcodes().count("CENTRAL_AC_INDOOR_UNIT_STATUS"));
}

struct ArgCase {
    const char* name;
    const char* product;
    const char* datapoint;
    const char* value;
    const char* arg; // null: refused
};

class HubArg : public ::testing::TestWithParam<ArgCase> {};

TEST_P(HubArg, FollowsTheTable)
{
    const ArgCase& c = GetParam();
    // byName gives nullptr for a datapoint the product lacks, which is checked before
    // dereferencing.
    const FamilyTable::Datapoint* datapoint = FamilyTable::instance().product(c.product)->byName(c.datapoint);
    ASSERT_NE(nullptr, datapoint);
    Json::Value arg;
    const bool made = FamilyTable::hubArg(*datapoint, Parse(c.value), arg);
    // On a mismatch the message shows whatever argument was built, in compact form.
    ASSERT_EQ(c.arg != nullptr, made) << CheckedJson::compact(arg);
    if (c.arg != nullptr) {
        EXPECT_EQ(Parse(c.arg), arg);
    }
}

// Worked cases: for a bool datapoint, false gives a bare "OFF" and 1 gives "ON", while 2 is
// refused. Brightness takes whole numbers up to 100 as {"bri":40} and refuses 101, 40.5 and the
// string "40". TargetTemperature 225 becomes 22.5 for 450300, but 240 becomes 24 for 450100, and
// 49 is below the minimum. Mapped values turn 3 into "HIGH" and 2 into "STOP" but refuse an
// unmapped 4, and null is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, HubArg,
    ::testing::Values(ArgCase{"BareOnOff", "430100", "PowerSwitch", "false", R"("OFF")"},
                      ArgCase{"BoolAsNumber", "430100", "PowerSwitch", "1", R"("ON")"},
                      ArgCase{"BoolOutOfRange", "430100", "PowerSwitch", "2", nullptr},
                      ArgCase{"Member", "430100", "Brightness", "40", R"({"bri":40})"},
                      ArgCase{"AboveMax", "430100", "Brightness", "101", nullptr},
                      ArgCase{"Fraction", "430100", "Brightness", "40.5", nullptr},
                      ArgCase{"Text", "430100", "Brightness", R"("40")", nullptr},
                      ArgCase{"TenthsToDegrees", "450300", "TargetTemperature", "225", R"({"work_temperature":22.5})"},
                      ArgCase{"WholeDegrees", "450100", "TargetTemperature", "240", R"({"setting_temperature":24})"},
                      ArgCase{"BelowMin", "450300", "TargetTemperature", "49", nullptr},
                      ArgCase{"Mapped", "450100", "FanSpeed", "3", R"({"fan_speed":"HIGH"})"},
                      ArgCase{"NotMapped", "450100", "FanSpeed", "4", nullptr},
                      ArgCase{"BareMapped", "410100", "CurtainMode", "2", R"("STOP")"},
                      ArgCase{"BoolMember", "450100", "ChildLock", "true", R"({"lock":true})"},
                      ArgCase{"IndoorUnit", "450401", "WorkMode", "5", R"({"runModel":"AUTO"})"},
                      ArgCase{"Null", "450401", "TargetTemperature", "null", nullptr}),
    [](const ::testing::TestParamInfo<ArgCase>& info) { return info.param.name; });

// Tables the adapter would misread are refused as a whole.
TEST(FamilyTable, MalformedTablesAreRefused)
{
    // A valid datapoint, listed twice below to build a product with a duplicate.
    const char* const good = R"({"index":1,"name":"A","type":1,"field":"on"})";
    // Each text breaks one rule: a top-level array, products as an object, a product without
    // product_id, index 0, type 12, or no field. The rest have a repeated datapoint, a repeated
    // product_id, min above max, divisor 0, a values entry that is a number, or status_opcodes
    // holding a number.
    const std::vector<std::string> tables = {
        R"([])",
        R"({"products":{}})",
        R"({"products":[{"datapoints":[]}]})",
        R"({"products":[{"product_id":"P","datapoints":[{"index":0,"name":"A","type":1,"field":"on"}]}]})",
        R"({"products":[{"product_id":"P","datapoints":[{"index":1,"name":"A","type":12,"field":"on"}]}]})",
        R"({"products":[{"product_id":"P","datapoints":[{"index":1,"name":"A","type":1}]}]})",
        std::string(R"({"products":[{"product_id":"P","datapoints":[)") + good + "," + good + "]}]}",
        std::string(R"({"products":[{"product_id":"P","datapoints":[]},{"product_id":"P","datapoints":[]}]})"),
        R"({"products":[{"product_id":"P","datapoints":[{"index":1,"name":"A","type":2,"field":"f",)"
        R"("control":{"opcode":"X","min":5,"max":1}}]}]})",
        R"({"products":[{"product_id":"P","datapoints":[{"index":1,"name":"A","type":2,"field":"f",)"
        R"("control":{"opcode":"X","divisor":0}}]}]})",
        R"({"products":[{"product_id":"P","datapoints":[{"index":1,"name":"A","type":2,"field":"f",)"
        R"("control":{"opcode":"X","values":{"1":2}}}]}]})",
        R"({"status_opcodes":{"open":[1]},"products":[]})",
    };
    for (const std::string& text : tables) {
        // Each text gets a fresh table, so one refusal cannot leave state for the next; parse must
        // both fail and say why in error.
        FamilyTable table;
        std::string error;
        EXPECT_FALSE(FamilyTable::parse(text, table, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

} // namespace
