/*
 * Sets up each plug-in test by starting a local broker, setting the address, port and run-mode
 * properties for it, and starting the plug-in script before building a PTPManager. The manager
 * reports to the recording core and reads time from the fixture's clock. SetUp returns only once
 * the captured log shows the manager's topic subscriptions, so tests can publish at once. The
 * plug-in helpers make one ScriptedPlugin per id on the shared script. Advance moves the shared
 * clock on and runs the keep-alive check.
 */
#include "PluginFixture.h"

#include "CapturedLog.h"
#include "IPCManager.h"
#include "JsonText.h"
#include "Property.h"
#include "SettingKeys.h"
#include "WaitUntil.h"

void PluginFixture::SetUp()
{
    ASSERT_TRUE(broker_.Start());
    Property::GetInstance()->SetProperty(PropertyKey::kPtpIp, "127.0.0.1");
    Property::GetInstance()->SetProperty(PropertyKey::kPtpPort, broker_.port());
    Property::GetInstance()->SetProperty(PropertyKey::kRunMode, slave_ ? 1 : 0);
    // The script needs the broker's port, so it can only start after the broker is up.
    ASSERT_TRUE(script_.Start(broker_.port()));
    // Cleared before the manager exists, so the counts awaited below see only this manager's
    // subscriptions.
    CapturedLog::Clear();
    manager_ = std::make_unique<PTPManager>();
    // The lambda captures this, so the fixture must outlive manager_; TearDown resets manager_
    // first for that reason.
    manager_->SetClock([this] { return now_.load(); });
    manager_->SetPTPClientNotifyCallback(&core_);
    manager_->SetPTPOAppNotifyCallback(&core_);
    ASSERT_EQ(0, manager_->InitIPCInterface());
    // One single and one multiple subscription per set of topics.
    const int sets = slave_ ? 1 : 2;
    // Master mode waits for two of each log line and slave mode for one, for up to 10000 ms.
    ASSERT_TRUE(WaitUntil(
        [sets] {
            return CapturedLog::Count("IPCManager Topic subscribed ") >= sets &&
                   CapturedLog::CountContaining("subscribe many topic succeed") >= sets;
        },
        10000));
}

void PluginFixture::TearDown()
{
    // The manager is destroyed while the IPC instance it used still exists; only then is that
    // instance freed.
    manager_.reset();
    IPCManager::FreeInstance();
    // Run mode goes back to 0 so that slave mode set here does not carry over.
    Property::GetInstance()->SetProperty(PropertyKey::kRunMode, 0);
}

std::unique_ptr<ScriptedPlugin> PluginFixture::Plugin(const std::string& id)
{
    return std::make_unique<ScriptedPlugin>(script_, id);
}

std::unique_ptr<ScriptedPlugin> PluginFixture::LivePlugin(const std::string& id, int interval)
{
    auto plugin = Plugin(id);
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void.
    EXPECT_TRUE(plugin->KeepAlive(interval));
    // A reply on "/devices_public" shows that the manager handled the keep-alive.
    EXPECT_TRUE(plugin->WaitFor("/devices_public"));
    return plugin;
}

std::unique_ptr<ScriptedPlugin> PluginFixture::LivePTPOPlugin(const std::string& id, int interval)
{
    auto plugin = Plugin(id);
    EXPECT_TRUE(plugin->KeepAlivePTPO(interval));
    EXPECT_TRUE(plugin->WaitFor("/gwevent", 1, true));
    return plugin;
}

bool PluginFixture::HasClient(const std::string& id, bool ptpo) const
{
    // Both id and kind must match, so the same id as a PTP and as a PTPO client counts as two
    // clients.
    for (const _tagPTPClient& client : manager_->GetPTPClients()) {
        if (client.ptp_id == id && client.is_ptpo == ptpo) {
            return true;
        }
    }
    return false;
}

void PluginFixture::Advance(int64_t seconds)
{
    while (seconds > 0) {
        // Each step is capped at kMaxCheckGap; for 2.5 gaps the steps are one gap, one gap and
        // half a gap, with a check after each. Zero or negative seconds run no check.
        const int64_t step = std::min<int64_t>(seconds, PTPClientTable::kMaxCheckGap);
        now_ += step;
        seconds -= step;
        manager_->RunKeepAliveCheck();
    }
}

Json::Value PluginFixture::ParseJson(const std::string& text)
{
    Json::Value value;
    // On a parse failure the text is logged with the failure and a null value is returned.
    EXPECT_TRUE(JsonText::Parse(text, value)) << text;
    return value;
}
