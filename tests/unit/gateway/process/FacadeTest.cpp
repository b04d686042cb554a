/*
 * Covers three parts of the process layer. SetGatewayRunMode rewrites two keys in settings.ini.
 * The C entry API is tried on a core that was never started. The MorvecGateway alarm helpers are
 * checked on their own. Property is a process-wide singleton, so each fixture points it at its own
 * temporary directory and clears it again in TearDown.
 */
#include <string>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "CoreDatabase.h"
#include "DatabaseSchema.h"
#include "MorvecGateway.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "XGateway.h"
#include "ZarniEntryApi.h"
#include "ZarniGateway.h"
#include "ZarniGatewayCore.h"
#include "ZarniMQTTClientManager.h"

namespace {

// The mode given to SetGatewayRunMode and the RunMode and SlaverAllow text expected afterwards.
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
        // Both keys start at 7. A comment line, a trailing comment and an unrelated key are added
        // to show that the rest of the file survives.
        TempDir::WriteFile(dir_.File("settings.ini"),
                           "[Application]\n; kept\nRunMode = 7 ; old\nSlaverAllow = 7\nLogLevel = 3\n");
    }
    // Clears the shared path so later tests do not write into a deleted directory.
    void TearDown() override { Property::GetInstance()->SetProperty(PropertyKey::kConfigPath, ""); }

    TempDir dir_;
};

TEST_P(RunModeTest, ModeRewritesBothKeysAndKeepsTheRest)
{
    const RunModeCase& c = GetParam();
    ZarniGateway::SetGatewayRunMode(c.mode);
    std::string text = TempDir::ReadFile(dir_.File("settings.ini"));
    // A substring search, so the "key = value" spacing is part of the expectation.
    EXPECT_NE(std::string::npos, text.find(std::string("RunMode = ") + c.run_mode)) << text;
    EXPECT_NE(std::string::npos, text.find(std::string("SlaverAllow = ") + c.slave_allow)) << text;
    EXPECT_NE(std::string::npos, text.find("; kept")) << text;
    EXPECT_NE(std::string::npos, text.find("LogLevel = 3")) << text;
}

// Mode 1 gives 0/1, mode 2 gives 1/0 and mode 3 gives 0/0. Modes 0 and 4 leave both keys at 7.
INSTANTIATE_TEST_SUITE_P(Modes, RunModeTest,
                         ::testing::Values(RunModeCase{1, "0", "1"}, RunModeCase{2, "1", "0"},
                                           RunModeCase{3, "0", "0"}, RunModeCase{0, "7", "7"},
                                           RunModeCase{4, "7", "7"}));

// The C entry API over a core that exists but was never started.
class EntryApiTest : public ::testing::Test {
protected:
    // The core database is created under kDbPath, so the path must be set before
    // InitCoreDBAndTables.
    void SetUp() override
    {
        CapturedLog::Clear();
        Property* property = Property::GetInstance();
        property->SetProperty(PropertyKey::kDbPath, dir_.path());
        property->SetProperty(PropertyKey::kDownTemplate, 0);
        property->SetProperty(PropertyKey::kCmHost, "127.0.0.1");
        property->SetProperty(PropertyKey::kCmPort, 1);
        DatabaseSchema::InitCoreDBAndTables();
    }
    // Frees every singleton the test may have created, so the next test starts from nothing.
    void TearDown() override
    {
        ZarniGatewayCore::FreeInstance();
        XGateway::FreeInstance();
        CoreDatabase::FreeInstance();
        ZarniMQTTClientManager::FreeInstance();
        Property::GetInstance()->SetProperty(PropertyKey::kDbPath, "");
    }

    TempDir dir_;
};

// No MorvecGateway and no core instance exist here. Each setter and control call returns -1, and
// only the version query answers.
TEST_F(EntryApiTest, WithoutADriverEveryCallRefuses)
{
    unsigned char value = 1;
    EXPECT_EQ(-1, zarni_set_gw_datapoint(1, 1, &value, 1));
    EXPECT_EQ(-1, zarni_set_subdev_datapoint("p", "A1B2C3D4E5F6", 1, 1, &value, 1));
    EXPECT_EQ(-1, zarni_set_callback(0, nullptr));
    EXPECT_EQ(-1, zarni_get_qrcode());
    EXPECT_EQ(-1, zarni_stop());
    EXPECT_STREQ(XGateway::kSoftwareVersion, zarni_get_core_vision());
}

// With the application and a core instance created, a well-formed but unknown MAC gives 1. A
// non-hexadecimal MAC, a null value or an unknown callback type give -1, and a gateway data point
// gives 0.
TEST_F(EntryApiTest, SubDeviceDataPointsReportTheCoresAnswer)
{
    MorvecGateway application;
    ZarniGatewayCore::GetInstance(false);
    unsigned char value = 1;
    EXPECT_EQ(1, zarni_set_subdev_datapoint("p", "A1B2C3D4E5F6", 1, 1, &value, 1)) << "no such sub-device";
    EXPECT_EQ(-1, zarni_set_subdev_datapoint("p", "A1B2C3D4E5GG", 1, 1, &value, 1)) << "not hexadecimal";
    EXPECT_EQ(-1, zarni_set_subdev_datapoint("p", "A1B2C3D4E5F6", 1, 1, nullptr, 1));
    EXPECT_EQ(0, zarni_set_gw_datapoint(1, 1, &value, 1));
    EXPECT_EQ(-1, zarni_set_callback(7, nullptr));
}

// Only the listed "no" words, in any letter case, give false; anything else, even "maybe", counts
// as yes.
TEST(MorvecGatewayTest, AlarmWordsAreYesUnlessPlainlyNo)
{
    for (const char* yes : {"yes", "TRUE", "on", "1", "maybe"}) {
        EXPECT_TRUE(MorvecGateway::alarmItemStrtoBool(yes)) << yes;
    }
    for (const char* no : {"no", "False", "OFF", "0"}) {
        EXPECT_FALSE(MorvecGateway::alarmItemStrtoBool(no)) << no;
    }
}

// A match needs the same product id, the same data point index and a non-null value of non-zero
// length.
TEST(MorvecGatewayTest, AlarmItemMatchesProductIndexAndValuePresence)
{
    _tagProductAlarm item{"prod", 5, 1, true};
    ZarniExport_Device device = {0, "01 02 03 04 05 06", "prod"};
    unsigned char value = 1;
    _tagZarniExport_DataPoint point{5, 1, &value, 1};
    EXPECT_TRUE(MorvecGateway::CheckAlarm(item, device, point));
    _tagZarniExport_DataPoint other_index{6, 1, &value, 1};
    EXPECT_FALSE(MorvecGateway::CheckAlarm(item, device, other_index));
    _tagZarniExport_DataPoint empty{5, 1, nullptr, 0};
    EXPECT_FALSE(MorvecGateway::CheckAlarm(item, device, empty));
    ZarniExport_Device other_product = {0, "01 02 03 04 05 06", "other"};
    EXPECT_FALSE(MorvecGateway::CheckAlarm(item, other_product, point));
}

} // namespace
