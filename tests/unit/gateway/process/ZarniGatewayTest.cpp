#include <string>

#include <gtest/gtest.h>

#include "Property.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "ZarniGateway.h"

namespace {

struct RunModeCase {
    int mode;
    const char* run_mode;
    const char* slave_allow;
};

class RunModeTest : public ::testing::TestWithParam<RunModeCase> {
protected:
    void SetUp() override
    {
        Property::GetInstance()->SetProperty(PropertyKey::kConfigPath, dir_.path());
        TempDir::WriteFile(dir_.File("settings.ini"),
                           "[Application]\n; kept\nRunMode = 7 ; old\nSlaverAllow = 7\nLogLevel = 3\n");
    }
    void TearDown() override { Property::GetInstance()->SetProperty(PropertyKey::kConfigPath, ""); }

    TempDir dir_;
};

TEST_P(RunModeTest, ModeRewritesBothKeysAndKeepsTheRest)
{
    const RunModeCase& c = GetParam();
    ZarniGateway::SetGatewayRunMode(c.mode);
    std::string text = TempDir::ReadFile(dir_.File("settings.ini"));
    EXPECT_NE(std::string::npos, text.find(std::string("RunMode = ") + c.run_mode)) << text;
    EXPECT_NE(std::string::npos, text.find(std::string("SlaverAllow = ") + c.slave_allow)) << text;
    EXPECT_NE(std::string::npos, text.find("; kept")) << text;
    EXPECT_NE(std::string::npos, text.find("LogLevel = 3")) << text;
}

INSTANTIATE_TEST_SUITE_P(Modes, RunModeTest,
                         ::testing::Values(RunModeCase{1, "0", "1"}, RunModeCase{2, "1", "0"},
                                           RunModeCase{3, "0", "0"}, RunModeCase{0, "7", "7"},
                                           RunModeCase{4, "7", "7"}));

} // namespace
