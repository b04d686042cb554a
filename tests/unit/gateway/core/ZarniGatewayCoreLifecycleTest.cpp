#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "CoreDatabase.h"
#include "DatabaseSchema.h"
#include "FreePort.h"
#include "IPCManager.h"
#include "OfflineCoreSettings.h"
#include "PlatformStandin.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "ZarniEventCenter.h"
#include "ZarniGatewayCore.h"
#include "ZarniIdentifiers.h"
#include "ZarniMQTTClientManager.h"

namespace {

// Start and stop without a cloud or a local broker to reach: the cloud
// client keeps failing and retrying, the IPC connection keeps waiting.
class GatewayLifecycleTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        CapturedLog::Clear();
        UseOfflineCoreSettings(dir_.path(), FreePort());
        Property* property = Property::GetInstance();
        property->SetProperty(PropertyKey::kRunMode, GetParam());
        property->SetProperty(PropertyKey::kPtpPort, FreePort());
        DatabaseSchema::InitCoreDBAndTables();
    }
    void TearDown() override
    {
        IPCManager::FreeInstance();
        CoreDatabase::FreeInstance();
        ZarniMQTTClientManager::FreeInstance();
        Property* property = Property::GetInstance();
        property->SetProperty(PropertyKey::kDbPath, "");
        property->SetProperty(PropertyKey::kRunMode, 0);
    }

    TempDir dir_;
};

TEST_P(GatewayLifecycleTest, StopEndsEveryThreadBeforeTheCoreGoes)
{
    auto core = std::make_unique<ZarniGatewayCore>();
    core->InitGateway(PlatformStandin::ProductId("Zarni hub"), PlatformStandin::ProductKey("Zarni hub"), "A1B2C3D4E5F6",
                      "SN1", "", "", "token");
    ASSERT_EQ(0, core->StartGateway());
    const bool slave = GetParam() == 1;
    EXPECT_EQ(!slave, core->IsThreadClientRunning());
    EXPECT_EQ(!slave, core->IsSecondThreadClientRunning());
    // The plug-in manager's client, and unless slave the scene engine link's
    // and the trigger manager's.
    EXPECT_EQ(slave ? 1 : 3, IPCManager::GetInstance()->GetIPCClientCount());
    EXPECT_EQ(slave ? 0 : 1, CapturedLog::Count("SEPManager IPCClient Initiated!"));
    if (!slave) {
        // The failing cloud start is retried on the message centre meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        EXPECT_GE(CapturedLog::CountContaining("ZarniGatewayCore start connect to server"), 1);
    }
    core->StopGateway();
    EXPECT_FALSE(core->IsThreadClientRunning());
    EXPECT_FALSE(core->GetDeviceClient());
    // The link is gone from the event centre too.
    const int failed = -1;
    ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_SCENE_TOKEN, nullptr, nullptr, const_cast<int*>(&failed));
    EXPECT_FALSE(CapturedLog::AnyContains("SEP E_EVENT_GOT_PRODUCT_SCENE_ACCESS_TOKEN"));
    int lines = static_cast<int>(CapturedLog::Lines().size());
    core.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // Nothing the core posted or started runs after it is gone.
    std::vector<std::string> after = CapturedLog::Lines();
    for (size_t i = static_cast<size_t>(lines); i < after.size(); ++i) {
        EXPECT_EQ(std::string::npos, after[i].find("ZarniGatewayCore")) << after[i];
    }
}

INSTANTIATE_TEST_SUITE_P(RunModes, GatewayLifecycleTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param ? "Slave" : "Master"; });

} // namespace
