/*
 * Tests the adapter's configuration and identity inputs: the JSON config read by MQ_CCU_Config and
 * the CCU id file. It also covers command-line parsing by AdapterOptions, the room file kept by
 * QZ_HwDevManager and the gateway-id helpers of QN_ToolKit. Table-driven cases run through
 * parameterised suites named after each case's name field. Every test writes its input into a
 * fresh TempDir, so no test sees another's files.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "AdapterOptions.h"
#include "MQ_CCU_Config.h"
#include "QN_Json.h"
#include "QN_ToolKit.h"
#include "QZ_HwDevManager.h"
#include "TempDir.h"

namespace {

struct ConfigCase {
    const char* name;
    const char* text; // nullptr: no file
    // What open returns: 0 for a readable JSON object, -1 otherwise; broker, level and queueSize
    // are only checked when it is 0.
    int result;
    const char* broker;
    const char* level;
    long long queueSize;
};

class ConfigFile : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigFile, IsReadOrRefused)
{
    const ConfigCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("mq_config.json");
    // A null text leaves the file absent, which the NoFile case expects to be refused with -1.
    if (c.text != nullptr) {
        TempDir::WriteFile(path, c.text);
    }
    MQ_CCU_Config config;
    ASSERT_EQ(c.result, config.open(path));
    if (c.result == 0) {
        EXPECT_EQ(c.broker, config.brokerAddr());
        EXPECT_EQ(c.level, config.logLevel());
        EXPECT_EQ(c.queueSize, config.reqQueueSize());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFile,
    ::testing::Values(
        ConfigCase{"Complete", R"({"broker_addr":"tcp://1.2.3.4:1883","log_level":"I","req_queue_size":32})", 0,
                   "tcp://1.2.3.4:1883", "I", 32},
        ConfigCase{"MissingMembersReadEmpty", "{}", 0, "", "", 0},
        ConfigCase{"MistypedMembersIgnored", R"({"broker_addr":5,"log_level":["D"],"req_queue_size":"9"})", 0, "",
                   "", 0},
        ConfigCase{"NoFile", nullptr, -1, "", "", 0},
        ConfigCase{"NotAnObject", "[1,2]", -1, "", "", 0},
        ConfigCase{"NotJson", "broker_addr=x", -1, "", "", 0}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

TEST(ConfigFile, OversizedFileIsRefused)
{
    TempDir dir;
    // The broker value alone is kMaxFileBytes long, so the surrounding JSON text pushes the file
    // past the limit and open must refuse it.
    TempDir::WriteFile(dir.File("c.json"), "{\"broker_addr\":\"" + std::string(MQ_CCU_Config::kMaxFileBytes, 'a') + "\"}");
    MQ_CCU_Config config;
    EXPECT_EQ(-1, config.open(dir.File("c.json")));
}

TEST(CcuIdFile, FirstLineAtMost63Characters)
{
    TempDir dir;
    EXPECT_EQ("", MQ_CCU_Config::getCcuId(dir.File("missing")));
    // The CR of the CRLF ending is dropped along with the LF, leaving only the id, and the second
    // line is ignored.
    TempDir::WriteFile(dir.File("a"), "RQ3A0C14E70021\r\nsecond line\n");
    EXPECT_EQ("RQ3A0C14E70021", MQ_CCU_Config::getCcuId(dir.File("a")));
    // A 100-character line is cut to its first 63 characters; an empty first line yields an empty
    // id.
    TempDir::WriteFile(dir.File("b"), std::string(100, 'x') + "\n");
    EXPECT_EQ(std::string(63, 'x'), MQ_CCU_Config::getCcuId(dir.File("b")));
    TempDir::WriteFile(dir.File("c"), "\n");
    EXPECT_EQ("", MQ_CCU_Config::getCcuId(dir.File("c")));
}

struct OptionsCase {
    const char* name;
    std::vector<const char*> args;
    AdapterOptions::Action action;
};

class CommandLine : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(CommandLine, IsAcceptedOrRefused)
{
    const OptionsCase& c = GetParam();
    // parse receives a full argv, so the program name is prepended as argv[0] before the case's
    // own arguments.
    std::vector<const char*> argv = {"tarvomelora"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    AdapterOptions options;
    std::string error;
    EXPECT_EQ(c.action, options.parse(static_cast<int>(argv.size()), argv.data(), error)) << error;
}

// -v yields kVersion even after an unknown option. Each kUsageError case breaks one rule: the root
// must be absolute, and the broker needs host:port with no slash in the host (a port of 70000 is
// refused). Ports must be all digits, the gateway id may not hold a slash, and an option needs its
// value.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        OptionsCase{"None", {}, AdapterOptions::Action::kRun},
        OptionsCase{"Version", {"-v"}, AdapterOptions::Action::kVersion},
        OptionsCase{"VersionWinsOverBadOptions", {"--nope", "-v"}, AdapterOptions::Action::kVersion},
        OptionsCase{"Everything",
                    {"-d", "--root", "/tmp/x/", "--gw-id", "02FC00000001", "--broker", "localhost:1883", "--hub-port",
                     "5001", "--debug-port", "9000"},
                    AdapterOptions::Action::kRun},
        OptionsCase{"RelativeRoot", {"--root", "tmp"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"BrokerWithoutPort", {"--broker", "127.0.0.1"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"BrokerPortTooLarge", {"--broker", "127.0.0.1:70000"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"BrokerHostWithSlash", {"--broker", "a/b:1883"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"HubPortNotNumber", {"--hub-port", "50x"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"GatewayIdWithSlash", {"--gw-id", "a/b"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"MissingValue", {"--root"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"Unknown", {"-x"}, AdapterOptions::Action::kUsageError}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) { return info.param.name; });

TEST(CommandLine, OptionsReplaceTheDefaults)
{
    const char* argv[] = {"tarvomelora", "--root", "/tmp/box/", "--broker", "localhost:1999", "--hub-port", "5001"};
    AdapterOptions options;
    std::string error;
    ASSERT_EQ(AdapterOptions::Action::kRun, options.parse(7, argv, error));
    EXPECT_EQ("/tmp/box/etc/rq_ccuid", options.path(AdapterOptions::kCcuIdFile));
    EXPECT_EQ("tcp://localhost:1999", options.brokerUri());
    EXPECT_EQ(5001, options.hubPort);

    AdapterOptions defaults;
    // With argc 1 only the program name is read, so every value keeps its default.
    ASSERT_EQ(AdapterOptions::Action::kRun, defaults.parse(1, argv, error));
    EXPECT_EQ("/etc/rq_ccuid", defaults.path(AdapterOptions::kCcuIdFile));
    EXPECT_EQ("tcp://127.0.0.1:23883", defaults.brokerUri());
    EXPECT_EQ(5000, defaults.hubPort);
    EXPECT_EQ(8761, defaults.debugPort);
}

TEST(RoomFile, SavedRoomIsLoadedBack)
{
    TempDir dir;
    QZ_HwDevManager manager(dir.File("config/rq_hwroomid.json"));
    std::map<std::string, QZRoomId> rooms;
    // Nothing has been saved yet, so the file does not exist and load returns -1.
    EXPECT_EQ(-1, manager.loadroomid(rooms));
    // The name holds non-ASCII text, which must survive the save and load round trip unchanged.
    rooms["12"] = QZRoomId{"12", "Lunet特定房间不可删"};
    ASSERT_EQ(0, manager.saveroomid(rooms));

    std::map<std::string, QZRoomId> loaded;
    ASSERT_EQ(0, manager.loadroomid(loaded));
    ASSERT_EQ(1u, loaded.size());
    EXPECT_EQ("Lunet特定房间不可删", loaded["12"].name);
    Json::Value file;
    // The file on disk is a JSON array of records, each carrying roomid as a string.
    ASSERT_TRUE(QN_Json::parse(TempDir::ReadFile(dir.File("config/rq_hwroomid.json")), file));
    EXPECT_EQ("12", file[0]["roomid"].asString());
}

TEST(RoomFile, UnusableRecordsCountAsNoRoom)
{
    TempDir dir;
    std::map<std::string, QZRoomId> rooms;
    // Empty text, an object, an empty array, a record without roomid and a roomid of "-1" each
    // count as no room and make load return -1.
    for (const char* text : {"", "{}", "[]", R"([{"name":"x"}])", R"([{"roomid":"-1"}])"}) {
        TempDir::WriteFile(dir.File("r.json"), text);
        EXPECT_EQ(-1, QZ_HwDevManager(dir.File("r.json")).loadroomid(rooms)) << text;
    }
    // A numeric roomid is accepted, and the map key becomes its text form "5".
    TempDir::WriteFile(dir.File("r.json"), R"([{"roomid":5,"name":"x"}])");
    EXPECT_EQ(0, QZ_HwDevManager(dir.File("r.json")).loadroomid(rooms));
    EXPECT_EQ(1u, rooms.count("5"));
}

TEST(GatewayId, InterfaceNamesAndMacText)
{
    const std::string dev = "Inter-|   Receive |  Transmit\n"
                            " face |bytes    packets\n"
                            "    lo: 1 2 3\n"
                            "  eth0: 4 5 6\n"
                            "wlan0:7 8 9\n";
    // Names are taken from before each colon with the surrounding spaces trimmed, also when no
    // space follows the colon; the two header lines give no names.
    EXPECT_EQ((std::vector<std::string>{"lo", "eth0", "wlan0"}), QN_ToolKit::ParseProcNetDevNames(dev));
    const unsigned char mac[6] = {0x02, 0xfc, 0x00, 0x0a, 0xb1, 0x01};
    // Six bytes become twelve uppercase hex digits with no separators; MacToSn likewise drops the
    // colons of an eight-byte address and uppercases it.
    EXPECT_EQ("02FC000AB101", QN_ToolKit::GetMacNoSpace(mac));
    EXPECT_EQ("00124B001CD5000A", QN_ToolKit::MacToSn("00:12:4b:00:1c:d5:00:0a"));
}

} // namespace
