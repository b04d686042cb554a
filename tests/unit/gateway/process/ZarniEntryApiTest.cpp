/*
 * Checks the C entry functions against a gateway core that is built but never started, on offline
 * settings in a temporary directory with the core database and tables created in SetUp. TearDown
 * frees each singleton the calls may create and clears the database path, so no core, driver or
 * client carries over to the next test.
 */
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "CoreDatabase.h"
#include "DatabaseSchema.h"
#include "MorvecGateway.h"
#include "OfflineCoreSettings.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "XGateway.h"
#include "ZarniEntryApi.h"
#include "ZarniGatewayCore.h"
#include "ZarniMQTTClientManager.h"

namespace {

// The C entry API over a core that exists but was never started.
class EntryApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::Clear();
        UseOfflineCoreSettings(dir_.path(), 1);
        DatabaseSchema::InitCoreDBAndTables();
    }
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

// No MorvecGateway exists here, so every setter and zarni_stop return -1; only the version query
// still answers, with XGateway's software version.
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

TEST_F(EntryApiTest, SubDeviceDataPointsReportTheCoresAnswer)
{
    MorvecGateway application;
    ZarniGatewayCore::GetInstance(false);
    unsigned char value = 1;
    // With an application and a core instance in place, a well-formed MAC of no known sub-device
    // gets 1, while a non-hexadecimal MAC or a null value gets -1.
    EXPECT_EQ(1, zarni_set_subdev_datapoint("p", "A1B2C3D4E5F6", 1, 1, &value, 1)) << "no such sub-device";
    EXPECT_EQ(-1, zarni_set_subdev_datapoint("p", "A1B2C3D4E5GG", 1, 1, &value, 1)) << "not hexadecimal";
    EXPECT_EQ(-1, zarni_set_subdev_datapoint("p", "A1B2C3D4E5F6", 1, 1, nullptr, 1));
    EXPECT_EQ(0, zarni_set_gw_datapoint(1, 1, &value, 1));
    EXPECT_EQ(-1, zarni_set_callback(7, nullptr));
}

} // namespace
