/*
 * Runs the real gateway core online against the platform test support, with its plug-in manager on
 * a local MQTT broker, and checks a stop that lands while a plug-in floods the core. SetUp keeps a
 * fixed order: broker first, then the database path and plug-in port properties, then the schemas,
 * then the core, which is started and waited online for its gateway id. The test plays the plug-in
 * over the broker, brings twelve switches online, floods sync and offline messages from a second
 * thread, stops the core mid-flood and then checks the log and the device database.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <json/json.h>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "CloudTestSupport.h"
#include "CoreDatabase.h"
#include "DatabaseSchema.h"
#include "IPCManager.h"
#include "MosquittoBroker.h"
#include "MqttTestPeer.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "ZarniGatewayCore.h"
#include "ZarniProductManager.h"
#include "ZarniSubDeviceDatabase.h"

namespace {

// Number of switches the plug-in reports; the final database check expects exactly this many rows,
// so repeated syncs must not add duplicates.
constexpr int kDevices = 12;
constexpr char kPlugin[] = "$zarni/ptp/flood";

std::string Mac(int i)
{
    char text[13];
    // Twelve characters plus the terminator fill the 13-byte buffer; i = 10 gives "00158D0F000A",
    // and every i below kDevices fits the four hex digits.
    snprintf(text, sizeof(text), "00158D0F%04X", i);
    return text;
}

std::string Text(const Json::Value& value)
{
    // Empty indentation writes compact one-line JSON, the form published as a plug-in payload.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The real core, online at the platform stand-in, with its plug-in
// manager on a real local broker and a plug-in of the test's there.
class GatewayPluginStopTest : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        ASSERT_TRUE(broker_.Start());
        Property* property = Property::GetInstance();
        property->SetProperty(PropertyKey::kDbPath, dir_.path());
        property->SetProperty(PropertyKey::kPtpPort, broker_.port());
        // The schemas are created only after kDbPath points at this test's folder, so the tables
        // land there.
        ASSERT_EQ(0, DatabaseSchema::InitCoreDBAndTables());
        ASSERT_EQ(0, DatabaseSchema::InitDeviceDBAndTables());
        mac_ = UniqueMac();
        core_ = std::make_unique<ZarniGatewayCore>();
        const Json::Value product = GatewayProduct();
        const Json::Value certificate = Certificate();
        core_->InitGateway(product["product_id"].asString(), product["product_key"].asString(), mac_, "SN1",
                           certificate["cid"].asString(), certificate["ckey"].asString(), "token");
        ASSERT_EQ(0, core_->StartGateway());
        Json::Value online;
        online["mac"] = mac_;
        online["timeout"] = 30;
        // The platform reports the gateway once it is online; its device_id is kept to compare
        // with each sub-device's gateway_id.
        gateway_id_ = Call("wait_online", online)["device"]["device_id"].asInt();
    }

    void TearDown() override
    {
        // The core is destroyed before the singletons it uses are freed, and kDbPath is cleared so
        // a later test does not reuse this folder.
        core_.reset();
        IPCManager::FreeInstance();
        ZarniProductManager::FreeInstance();
        CoreDatabase::FreeInstance();
        Property::GetInstance()->SetProperty(PropertyKey::kDbPath, "");
        CloudTest::TearDown();
    }

    Json::Value SwitchDevice(int i, int state)
    {
        Json::Value device;
        device["product_id"] = SwitchProduct()["product_id"];
        device["mac"] = Mac(i);
        device["state"] = state;
        return device;
    }

    Json::Value DeviceList(int state)
    {
        Json::Value document;
        for (int i = 0; i < kDevices; ++i) {
            document["devices"].append(SwitchDevice(i, state));
        }
        return document;
    }

    TempDir dir_;
    MosquittoBroker broker_;
    std::string mac_;
    int gateway_id_ = 0;
    std::unique_ptr<ZarniGatewayCore> core_;
};

// Plug-in messages and the platform's answers keep arriving while the core
// stops: every device is saved with its platform identity, and nothing of
// a sub-device runs once the stop has returned.
TEST_F(GatewayPluginStopTest, StopDuringPlugInTrafficSavesEveryDevice)
{
    MqttTestPeer plugin(broker_.Address(), "flood-plugin");
    ASSERT_TRUE(plugin.Connect());
    ASSERT_TRUE(plugin.Subscribe(std::string(kPlugin) + "/#", 0));
    // The manager hears the plug-in once its subscriptions are in place.
    ASSERT_TRUE(WaitForLog("PTPManager::OnIPCConnect", 1));
    // A short pause after the connect log line, before the plug-in's first publish.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(plugin.Publish(std::string(kPlugin) + "/ptp_keepalive", "{\"interval\":30}"));
    ASSERT_TRUE(plugin.Publish(std::string(kPlugin) + "/devices", Text(DeviceList(1))));
    for (int i = 0; i < kDevices; ++i) {
        Json::Value online;
        online["mac"] = Mac(i);
        online["timeout"] = 20;
        Json::Value device = Call("wait_online", online)["device"];
        // Each switch must be bound to this gateway, not only online, before the flood starts.
        EXPECT_EQ(gateway_id_, device["gateway_id"].asInt()) << Mac(i);
    }

    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        for (int round = 0; flooding; ++round) {
            // State alternates 0 and 1 every round, so each sync changes every device; the offline
            // message cycles the MACs, e.g. round 13 names Mac(1).
            Json::Value sync = DeviceList(round % 2);
            plugin.Publish(std::string(kPlugin) + "/device/sync", Text(sync), 0, 1000);
            plugin.Publish(std::string(kPlugin) + "/deviceoffline", "{\"dev_id\":\"" + Mac(round % kDevices) + "\"}",
                           0, 1000);
        }
    });
    // The stop is issued whether or not five sync lines arrived; the result is only reported after
    // the flood thread is joined, so the thread is never left running.
    const bool flowing = WaitUntil([] { return CapturedLog::CountContaining("PTP Sync message") >= 5; }, 10000, 20);
    core_->StopGateway();
    // Log lines from this index on were written after StopGateway returned; the flood goes on for
    // another 500 ms to try to provoke sub-device work.
    const size_t lines = CapturedLog::Lines().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    flooding = false;
    flood.join();
    EXPECT_TRUE(flowing) << "the traffic reached the core before the stop";

    EXPECT_EQ(0, core_->GetSubDeviceManager().GetSubDeviceCount());
    const std::vector<std::string> after = CapturedLog::Lines();
    for (size_t i = lines; i < after.size(); ++i) {
        EXPECT_EQ(std::string::npos, after[i].find("ZarniSubDevice")) << after[i];
    }
    // A fresh database handle reads what the stopped core saved; every row needs a positive device
    // id and a non-empty key.
    ZarniSubDeviceDatabase stored;
    ASSERT_EQ(0, stored.OpenDeviceDB());
    int rows = 0;
    stored.LoadDevicesFromDB([&](const ZarniSubDeviceDatabase::DeviceRow& row) {
        ++rows;
        EXPECT_GT(row.deviceId, 0) << row.mac;
        EXPECT_FALSE(row.deviceKey.empty()) << row.mac;
    });
    EXPECT_EQ(kDevices, rows);
}

} // namespace
