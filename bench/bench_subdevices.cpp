// Loads 1,000 stored sub-devices and brings them online against the platform
// stand-in; prints the time that takes and the memory each device costs.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "DatabaseSchema.h"
#include "IZarniDeviceCallback.h"
#include "PlatformStandin.h"
#include "Property.h"
#include "RecordingSubDeviceHost.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "ZarniBaseDevice.h"
#include "ZarniCore_Utils.h"
#include "ZarniDeviceClient.h"
#include "ZarniSubDevice.h"
#include "ZarniSubDeviceManager.h"

namespace {

// kDevices is the count stored, the count waited for online and the divisor for memory per device.
constexpr int kDevices = 1000;
using Clock = std::chrono::steady_clock;

// The second field of statm is resident pages; 2,000 pages of 4,096 bytes give 8,192,000 bytes.
long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// The gateway: online at the stand-in, it routes the sub-devices' online
// results to the manager and counts them.
class BenchGateway : public ZarniBaseDevice, public IZarniDeviceCallback, public RecordingSubDeviceHost {
public:
    // online stays false until OnCloudStateCallback sees the online state; main polls it.
    BenchGateway() : ZarniBaseDevice(E_DEVICE_TYPE_GATEWAY) { online = false; }
    ~BenchGateway() override { CloseCloudClient(); }

    void SetManager(ZarniSubDeviceManager* manager) { manager_ = manager; }
    // subOnline is atomic because the client's callback thread increments it while main polls it.
    std::atomic<int> subOnline{0};

    void OnCloudStateCallback(int state, const char* cause) override
    {
        if (state == E_CLOUD_STATE_ONLINE) {
            online = true;
        }
        ZarniBaseDevice::OnCloudStateCallback(state, cause);
    }
    void OnMQTTServerConnect() override { DeviceConnectCM(); }

    int OnInterfaceDeviceActivation(ZarniCore_DeviceActivateResult*) override { return 0; }
    // Only successful results for ids other than the gateway's own reach the manager and are
    // counted; manager_ is read once, so SetManager(nullptr) at shutdown stops the forwarding.
    int OnInterfaceDeviceOnline(int result, int device_id) override
    {
        ZarniSubDeviceManager* manager = manager_;
        if (result == 0 && device_id != GetDeviceID() && manager) {
            manager->OnDeviceOnline(device_id);
            ++subOnline;
        }
        return 0;
    }
    int OnInterfaceDeviceOffline(int, int) override { return 0; }
    int OnInterfaceDeviceDataPointSet(int, const unsigned char*, int) override { return 1; }
    int OnInterfaceDeviceDataPointSet(bool, const _tagZarniCore_DataPoint*) override { return 1; }
    int OnInterfaceDeviceDataPointGet(ZarniCore_Device*) override { return 1; }
    int OnInterfaceDeviceProbe(ZarniCore_Device*) override { return 3; }
    int OnInterfaceDeviceTicketEvent(int, int, void*, void*) override { return 0; }
    int OnInterfaceDeviceRecvUnknownTopic(const char*, int, const unsigned char*, int) override { return 0; }
    int OnInterfaceDeviceSysEvent(ZarniCore_SysEvent*) override { return 0; }
    int OnInterfaceDeviceUpgradeEvent(int) override { return 0; }

    // These give the sub-device manager the gateway's id, client id and cloud client.
    int GetGatewayDeviceID() const override { return GetDeviceID(); }
    std::string GetGatewayDeviceClientID() const override { return GetDeviceClientID(); }
    ZarniDeviceClient* GetCloudDeviceClient() const override { return GetDeviceClient(); }

private:
    std::atomic<ZarniSubDeviceManager*> manager_{nullptr};
};

// ProductOfKind returns the first product of that kind in the catalog, or a null value if there is
// none.
Json::Value ProductOfKind(const Json::Value& catalog, const std::string& kind)
{
    for (const Json::Value& product : catalog["products"]) {
        if (product["kind"].asString() == kind) {
            return product;
        }
    }
    return Json::Value();
}

// Mac gives "B0B0" plus n as eight upper-case hex digits: 26 becomes "B0B00000001A".
std::string Mac(int n) { return ZarniCore_Utils::string_format("B0B0%08X", n); }

// Activates the devices at the stand-in and stores them in device.db.
bool StoreDevices(PlatformStandin& standin, const std::string& product_id, const std::string& db_path)
{
    // This manager has no gateway and serves only to write the database; it must open it through
    // LoadSubDevices before anything is added.
    ZarniSubDeviceManager manager(nullptr);
    if (manager.LoadSubDevices(db_path) != 0) {
        return false;
    }
    for (int n = 0; n < kDevices; ++n) {
        // Each MAC is activated at PlatformStandin, and the device_id and device_key it returns
        // are stored with the device.
        Json::Value record = standin.Activate(product_id, Mac(n));
        ZarniSubDeviceManager::DevicePtr device;
        if (!record.isObject() || manager.AddSubDeviceFromDB(product_id, Mac(n), &device) != 0) {
            return false;
        }
        device->SetDeviceConnectInfo(record["device_id"].asInt(), record["device_key"].asString());
        manager.SaveSubDevice(*device);
    }
    manager.SaveSubDevices(true);
    return true;
}

} // namespace

int main()
{
    PlatformStandin standin;
    if (!standin.Start()) {
        std::fprintf(stderr, "platform stand-in: %s\n", standin.LastError().c_str());
        return 1;
    }
    Property* property = Property::GetInstance();
    property->SetProperty(PropertyKey::kCmHost, "127.0.0.1");
    property->SetProperty(PropertyKey::kCmPort, standin.mqtt_port());
    property->SetProperty(PropertyKey::kCmSsl, false);
    property->SetProperty(PropertyKey::kRunMode, 0);
    property->SetProperty(PropertyKey::kDetectedMode, 5);

    Json::Value catalog = PlatformStandin::Catalog();
    Json::Value gateway_product = ProductOfKind(catalog, "gateway");
    std::string switch_id = ProductOfKind(catalog, "switch")["product_id"].asString();
    TempDir dir;
    // The device tables must exist before StoreDevices opens device.db.
    DatabaseSchema::CreateTables(DatabaseSchema::kDevice, dir.path());
    if (!StoreDevices(standin, switch_id, dir.File("device.db"))) {
        std::fprintf(stderr, "could not store the devices\n");
        return 1;
    }

    BenchGateway gateway;
    const std::string gateway_mac = "B1B1B1B1B1B1";
    Json::Value record = standin.Activate(gateway_product["product_id"].asString(), gateway_mac);
    gateway.InitDevice(gateway_product["product_id"].asString(), gateway_product["product_key"].asString(),
                       gateway_mac, "", 3, "", "");
    gateway.GetDeviceClient()->SetZarniDeviceCallback(&gateway);
    gateway.SetDeviceConnectInfo(record["device_id"].asInt(), record["device_key"].asString());
    if (gateway.StartDevice() != 0 || !WaitUntil([&] { return gateway.online.load(); }, 30000, 5)) {
        std::fprintf(stderr, "the gateway did not come online\n");
        return 1;
    }

    long before = ResidentBytes();
    auto start = Clock::now();
    auto manager = std::make_unique<ZarniSubDeviceManager>(&gateway);
    // The manager is attached before loading, so online results arriving during
    // BringSubDevicesOnline find it.
    gateway.SetManager(manager.get());
    manager->LoadSubDevices(dir.File("device.db"));
    auto loaded = Clock::now();
    int failures = manager->BringSubDevicesOnline();
    auto sent = Clock::now();
    // Counts results from the gateway callback, polled every 5 ms for up to 120 s.
    bool all = WaitUntil([&] { return gateway.subOnline.load() >= kDevices; }, 120000, 5);
    auto online = Clock::now();
    long after = ResidentBytes();

    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("sub-devices: %d loaded, %d online%s, %d failed calls\n", manager->GetSubDeviceCount(),
                gateway.subOnline.load(), all ? "" : " (timed out)", failures);
    std::printf("load from device.db:        %8.1f ms\n", ms(loaded - start));
    std::printf("online requests sent:       %8.1f ms\n", ms(sent - loaded));
    std::printf("load until all online:      %8.1f ms\n", ms(online - start));
    // Memory per device is the process's RSS change spread over kDevices: 5,120,000 bytes give
    // 5,120 bytes.
    std::printf("memory per sub-device:      %8.0f bytes (RSS %+ld bytes / %d)\n",
                static_cast<double>(after - before) / kDevices, after - before, kDevices);
    // Detaching the manager and closing the client before reset keeps late online callbacks from
    // reaching a manager being destroyed.
    gateway.SetManager(nullptr);
    gateway.CloseCloudClient();
    manager.reset();
    return all ? 0 : 1;
}
