/*
 * Checks MQ_CCU_Config. open reads a JSON object from a file, returns 0 or -1, and exposes the
 * broker address, log level and request queue size, with missing or mistyped members reading as
 * empty or 0. getCcuId returns a file's first line cut to 63 characters. Each test writes into its
 * own TempDir.
 */
#include <gtest/gtest.h>

#include <string>

#include "MQ_CCU_Config.h"
#include "TempDir.h"

namespace {

struct ConfigCase {
    const char* name;
    const char* text; // nullptr: no file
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
    // Without text no file is written, so open meets a missing path.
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

// An array and text that is not JSON are refused like a missing file; "9" given as a string does
// not become a queue size of 9.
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
    // kMaxFileBytes of payload plus the wrapping JSON text puts the file over the limit.
    TempDir::WriteFile(dir.File("c.json"), "{\"broker_addr\":\"" + std::string(MQ_CCU_Config::kMaxFileBytes, 'a') + "\"}");
    MQ_CCU_Config config;
    EXPECT_EQ(-1, config.open(dir.File("c.json")));
}

TEST(CcuIdFile, FirstLineAtMost63Characters)
{
    TempDir dir;
    EXPECT_EQ("", MQ_CCU_Config::getCcuId(dir.File("missing")));
    // The CR of the CRLF ending is stripped with the LF, and the second line is never read.
    TempDir::WriteFile(dir.File("a"), "RQ3A0C14E70021\r\nsecond line\n");
    EXPECT_EQ("RQ3A0C14E70021", MQ_CCU_Config::getCcuId(dir.File("a")));
    TempDir::WriteFile(dir.File("b"), std::string(100, 'x') + "\n");
    // A 100-character line is cut to 63 characters, and an empty first line gives an empty id.
    EXPECT_EQ(std::string(63, 'x'), MQ_CCU_Config::getCcuId(dir.File("b")));
    TempDir::WriteFile(dir.File("c"), "\n");
    EXPECT_EQ("", MQ_CCU_Config::getCcuId(dir.File("c")));
}

} // namespace
