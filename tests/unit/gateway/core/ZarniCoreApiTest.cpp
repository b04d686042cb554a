/*
 * Checks how the C entry points guard their handles and arguments against the process-wide MQTT
 * client manager. Before ZarniCore_Init, and again after ZarniCore_Uninit, every call returns -1
 * and logs that the manager is not initialized. After init, an unknown handle gives -106, a device
 * operation on a plain client gives -112, and null or rejected options give -101.
 */
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "ZarniCoreApi.h"
#include "ZarniMQTTClientManager.h"

namespace {

class ZarniCoreApiTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::Clear(); }
    void TearDown() override { ZarniMQTTClientManager::FreeInstance(); }
};

TEST_F(ZarniCoreApiTest, BeforeInitEveryClientCallFails)
{
    ZarniMQTTClientManager::FreeInstance();
    EXPECT_EQ(-1, ZarniCore_CloudDisconnect(1001));
    EXPECT_EQ(-1, ZarniCore_CloudOnline(1001, 5));
    EXPECT_TRUE(CapturedLog::Contains("ZarniCore client manager not initialized yet."));
}

TEST_F(ZarniCoreApiTest, HandlesAndArgumentsAreChecked)
{
    ZarniCore_Config config;
    config.log_level = 3;
    ASSERT_EQ(0, ZarniCore_Init(&config));
    EXPECT_EQ(-106, ZarniCore_CloudDisconnect(4242));
    EXPECT_TRUE(CapturedLog::Contains("ZarniMQTTClient 4242 not exists."));

    // A client created straight on the manager with no device attached, so each device call below
    // has no device to act on.
    int plain = ZarniMQTTClientManager::GetInstance()->ZarniCore_QueryZarniMQTTClient("tcp://127.0.0.1:1", "c", "", "");
    EXPECT_EQ(-112, ZarniCore_CloudActivation(plain)) << "a device operation on a plain client";
    IZarniDevice* device = nullptr;
    EXPECT_EQ(-112, ZarniCore_QueryZarniDeviceInterface(plain, &device));
    EXPECT_EQ(-101, ZarniCore_QueryZarniDeviceInterface(plain, nullptr));
    ZarniCore_ConnectOptions options;
    options.kind = 3;
    options.account = "a";
    options.password = "b";
    EXPECT_EQ(-101, ZarniCore_CloudConnect(plain, &options));
    EXPECT_EQ(-101, ZarniCore_CloudConnect(plain, nullptr));
    ZarniCore_Uninit();
    EXPECT_EQ(-1, ZarniCore_CloudDisconnect(plain));
}

} // namespace
