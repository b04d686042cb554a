/*
 * Tests ZarniSubDeviceManager against a recording host and a device.db created in a temporary
 * directory. The fixture opens a manager on that file with the host offline. Reload saves with
 * SaveSubDevices(true) and opens a fresh manager on the same file, so cases can check what
 * survives a round trip through the store. Cases cover MAC-keyed identity, the kSubStateInit
 * property on load, the shortest product id that loads, quoting of stored texts, name sources,
 * removal of paired devices, the online walk, kicks, categories, new-device state, plugin removal
 * and a multithreaded stress run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DatabaseSchema.h"
#include "Property.h"
#include "RecordingSubDeviceHost.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "ZarniEventCenter.h"
#include "ZarniIdentifiers.h"
#include "ZarniSubDevice.h"
#include "ZarniSubDeviceManager.h"

namespace {

const char* const kProduct = "switch-product-1";

class SubDeviceManagerTest : public ::testing::Test {
protected:
    // Only the device file's tables are created. The host starts offline, and cases that need it
    // online set host_.online themselves.
    void SetUp() override
    {
        ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kDevice, dir_.path()));
        host_.online = false;
        manager_ = Open();
    }
    // kSubStateInit is a process-wide property that SubStateInitTest changes, so it is set back to
    // 0 after every case.
    void TearDown() override { Property::GetInstance()->SetProperty(PropertyKey::kSubStateInit, 0); }

    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    std::unique_ptr<ZarniSubDeviceManager> Open()
    {
        auto manager = std::make_unique<ZarniSubDeviceManager>(&host_);
        EXPECT_EQ(0, manager->LoadSubDevices(dir_.File("device.db")));
        return manager;
    }

    // Adds with state 1 and the last flag false, and returns the pointer the manager wrote to the
    // out parameter.
    ZarniSubDeviceManager::DevicePtr Add(const std::string& product_id, const std::string& mac)
    {
        ZarniSubDeviceManager::DevicePtr device;
        EXPECT_EQ(0, manager_->AddSubDevice(product_id, mac, 1, &device, false));
        return device;
    }

    // Saves, closes and loads the store again in a new manager.
    void Reload()
    {
        // The old manager is replaced only after the save, so the new one loads what was just
        // written.
        manager_->SaveSubDevices(true);
        manager_ = Open();
    }

    TempDir dir_;
    RecordingSubDeviceHost host_;
    std::unique_ptr<ZarniSubDeviceManager> manager_;
};

// Matching is by MAC, ignoring letter case and product id: the second add returns the same object
// and the count stays 1. The finders return 1 when they find a device and 0 when they do not.
// GetSubDevice on an unused id gives -1. A five-character MAC is refused with kMacError and the
// out pointer is nulled.
TEST_F(SubDeviceManagerTest, SameMacWithTwoProductIdsIsOneDevice)
{
    auto first = Add(kProduct, "a1b2c3d4e5f6");
    auto second = Add("other-product-2", "A1B2C3D4E5F6");
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, manager_->GetSubDeviceCount());
    ZarniSubDeviceManager::DevicePtr found;
    EXPECT_EQ(1, manager_->FindSubDeviceByProductIDAndMac("whatever", "A1B2C3D4E5F6", &found));
    EXPECT_EQ(0, manager_->FindSubDeviceByMac("A1B2C3D4E5F7", &found));
    EXPECT_EQ(-1, manager_->GetSubDevice(1, found));
    EXPECT_EQ(ZarniSubDeviceManager::kMacError, manager_->AddSubDevice(kProduct, "A1B2C", 1, &found, false));
    EXPECT_EQ(nullptr, found);
}

// name becomes the test-name suffix. substate_init is written to kSubStateInit before the reload,
// and loaded_state is the state the device must report afterwards.
struct SubStateCase {
    const char* name;
    int substate_init;
    int loaded_state;
};

class SubStateInitTest : public SubDeviceManagerTest, public ::testing::WithParamInterface<SubStateCase> {};

// The device is stored in state 2 and reloaded under each mode: 0 keeps the stored 2, 1 loads 0,
// and 2 loads 1. Key, name, product name, paired and activated flags must survive in every mode.
TEST_P(SubStateInitTest, StoredDeviceReloadsWithItsValues)
{
    auto device = Add(kProduct, "A1B2C3D4E5F6");
    device->SetSubDeviceState(2);
    device->SetDeviceConnectInfo(100123, "0123456789abcdef");
    device->SetDeviceNameAndCheck("Kitchen");
    device->SetSubDeviceProductName("Switch");
    device->SetPaired(true);
    // Released before Reload so the test holds no device from the manager that is about to be
    // replaced.
    device.reset();
    Property::GetInstance()->SetProperty(PropertyKey::kSubStateInit, GetParam().substate_init);
    Reload();

    ZarniSubDeviceManager::DevicePtr loaded;
    // Found by the device id 100123 given through SetDeviceConnectInfo, which is only known again
    // if it was stored.
    ASSERT_EQ(1, manager_->FindSubDeviceByDeviceID(100123, &loaded));
    EXPECT_EQ(GetParam().loaded_state, loaded->GetSubDeviceState());
    EXPECT_EQ("0123456789abcdef", loaded->GetDeviceKey());
    EXPECT_EQ("Kitchen", loaded->GetDeviceName());
    EXPECT_EQ("Switch", loaded->GetSubDeviceProductName());
    EXPECT_TRUE(loaded->IsPaired());
    EXPECT_TRUE(loaded->IsActivated());
}

INSTANTIATE_TEST_SUITE_P(Modes, SubStateInitTest,
                         ::testing::Values(SubStateCase{"Stored", 0, 2}, SubStateCase{"Zero", 1, 0},
                                           SubStateCase{"Online", 2, 1}),
                         [](const ::testing::TestParamInfo<SubStateCase>& info) { return info.param.name; });

// Both devices are saved, but only the eight-character product id loads back; seven characters is
// too short.
TEST_F(SubDeviceManagerTest, ShortProductIdIsNotLoaded)
{
    Add("1234567", "A1B2C3D4E5F6");
    Add("12345678", "A1B2C3D4E5F7");
    Reload();
    ZarniSubDeviceManager::DevicePtr found;
    EXPECT_EQ(1, manager_->GetSubDeviceCount());
    EXPECT_EQ(1, manager_->FindSubDeviceByMac("A1B2C3D4E5F7", &found));
}

// Quotes and SQL fragments in the product id, name and key must come back byte for byte after a
// reload, with both devices still present. Deleting with the lower-case MAC must then remove the
// row from the store, leaving one device after the next reload.
TEST_F(SubDeviceManagerTest, HostileTextsAreStoredAsTheyStand)
{
    const std::string product = "p' OR '1'='1";
    const std::string name = "x'); DROP TABLE DEVICES;--";
    const std::string key = "k\"; DELETE FROM TICKETS; --";
    Add(kProduct, "00112233445F");
    auto hostile = Add(product, "A1B2C3D4E5F6");
    hostile->SetDeviceNameAndCheck(name.c_str());
    hostile->SetSubDeviceProductName(name);
    hostile->SetDeviceConnectInfo(5, key);
    hostile.reset();
    Reload();

    ASSERT_EQ(2, manager_->GetSubDeviceCount());
    ZarniSubDeviceManager::DevicePtr loaded;
    ASSERT_EQ(1, manager_->FindSubDeviceByMac("A1B2C3D4E5F6", &loaded));
    EXPECT_EQ(product, loaded->GetProductID());
    EXPECT_EQ(name, loaded->GetDeviceName());
    EXPECT_EQ(name, loaded->GetSubDeviceProductName());
    EXPECT_EQ(key, loaded->GetDeviceKey());

    EXPECT_EQ(0, manager_->DeleteSubDevice(product, "a1b2c3d4e5f6", true, false));
    Reload();
    EXPECT_EQ(1, manager_->GetSubDeviceCount());
}

// A plugin's name is accepted but not stored, so after a reload the name for init is empty. Once
// the app sets a name the plugin can no longer replace it, the device is not marked as initialised
// by the cloud, and the app's name survives a reload.
TEST_F(SubDeviceManagerTest, AppNameIsStoredAndOutlivesThePluginsName)
{
    const std::string mac = "A1B2C3D4E5F6";
    auto device = Add(kProduct, mac);
    // A plug-in's name is stored once the cloud confirmed it, never before.
    EXPECT_TRUE(device->SetDeviceNameFromPlugin("Hall light"));
    device.reset();
    Reload();
    ASSERT_EQ(1, manager_->FindSubDeviceByMac(mac, &device));
    EXPECT_EQ("", device->GetDeviceNameForInit());

    EXPECT_TRUE(device->SetDeviceNameFromPlugin("Hall light"));
    device->SetDeviceNameByApp("Desk lamp");
    EXPECT_FALSE(device->SetDeviceNameFromPlugin("Hall light"));
    EXPECT_EQ("Desk lamp", device->GetDeviceNameForInit());
    EXPECT_FALSE(device->IsDeviceNameCloudInit()) << "the app's name is not the cloud's";
    device.reset();
    Reload();
    ASSERT_EQ(1, manager_->FindSubDeviceByMac(mac, &device));
    EXPECT_EQ("Desk lamp", device->GetDeviceNameForInit());
    EXPECT_FALSE(device->SetDeviceNameFromPlugin("Hall light"));
    EXPECT_EQ("Desk lamp", device->GetDeviceNameForInit());
}

// A name set through SetDeviceNameAndCheck blocks the plugin's. An app name later cleared to empty
// lets the plugin's name in for init, while the name to store stays empty.
TEST_F(SubDeviceManagerTest, PluginNameFillsOnlyAnUnsettledName)
{
    auto confirmed = Add(kProduct, "A1B2C3D4E5F1");
    confirmed->SetDeviceNameAndCheck("Kitchen");
    EXPECT_FALSE(confirmed->SetDeviceNameFromPlugin("Hall light"));
    EXPECT_EQ("Kitchen", confirmed->GetDeviceNameToStore());

    auto emptied = Add(kProduct, "A1B2C3D4E5F2");
    emptied->SetDeviceNameByApp("Desk lamp");
    emptied->SetDeviceNameByApp("");
    EXPECT_TRUE(emptied->SetDeviceNameFromPlugin("Hall light"));
    EXPECT_EQ("Hall light", emptied->GetDeviceNameForInit());
    EXPECT_EQ("", emptied->GetDeviceNameToStore());
}

// Without force, a paired device is only marked E_STATE_REMOVED and kept. A delete naming another
// product id returns 1. A forced delete removes the device and leaves E_STATE_REMOVED_RESET on the
// object the test still holds.
TEST_F(SubDeviceManagerTest, PairedDeviceStaysUnlessForced)
{
    auto device = Add(kProduct, "A1B2C3D4E5F6");
    device->SetPaired(true);
    EXPECT_EQ(0, manager_->DeleteSubDevice(kProduct, "A1B2C3D4E5F6", false, false));
    EXPECT_EQ(1, manager_->GetSubDeviceCount());
    EXPECT_EQ(ZarniSubDevice::E_STATE_REMOVED, device->GetSubDeviceState());
    EXPECT_EQ(1, manager_->DeleteSubDevice("other-product", "A1B2C3D4E5F6", true, false));
    EXPECT_EQ(0, manager_->DeleteSubDevice(kProduct, "A1B2C3D4E5F6", true, true));
    EXPECT_EQ(0, manager_->GetSubDeviceCount());
    EXPECT_EQ(ZarniSubDevice::E_STATE_REMOVED_RESET, device->GetSubDeviceState());
}

// Four devices: first and last have connect info, kicked has connect info but is kicked, and fresh
// has none. While offline the walk returns 0. Online with no cloud client, every attempt fails,
// giving 3, and each failure posts a retry in add order: an online retry for first and last, an
// activate retry for fresh, and nothing for the kicked device.
TEST_F(SubDeviceManagerTest, OnlineWalkGoesPastFailuresAndPostsRetries)
{
    auto first = Add(kProduct, "A1B2C3D4E5F1");
    auto kicked = Add(kProduct, "A1B2C3D4E5F2");
    auto fresh = Add(kProduct, "A1B2C3D4E5F3");
    auto last = Add(kProduct, "A1B2C3D4E5F4");
    first->SetDeviceConnectInfo(11, "key1");
    kicked->SetDeviceConnectInfo(12, "key2");
    kicked->SetSubDeviceState(ZarniSubDevice::E_STATE_KICKED);
    last->SetDeviceConnectInfo(14, "key4");

    EXPECT_EQ(0, manager_->BringSubDevicesOnline()) << "offline: nothing to do";
    host_.online = true;
    // Without a cloud client every call fails; none holds up the others.
    EXPECT_EQ(3, manager_->BringSubDevicesOnline());
    // The records are read under the host's mutex, the same lock the host takes when it writes
    // them.
    std::lock_guard<std::mutex> guard(host_.mutex);
    ASSERT_EQ(3u, host_.posted.size());
    EXPECT_EQ(ZarniSubDeviceManager::kMsgOnlineRetry, host_.posted[0].message);
    EXPECT_EQ("A1B2C3D4E5F1", host_.posted[0].mac);
    EXPECT_EQ(ZarniSubDeviceManager::kMsgActivateRetry, host_.posted[1].message);
    EXPECT_EQ("A1B2C3D4E5F3", host_.posted[1].mac);
    EXPECT_EQ(ZarniSubDeviceManager::kMsgOnlineRetry, host_.posted[2].message);
    EXPECT_EQ("A1B2C3D4E5F4", host_.posted[2].mac);
}

// Kicking device id 77 sets E_STATE_KICKED and reports that state to the host once. With the host
// online, DeviceActivate still returns 0.
TEST_F(SubDeviceManagerTest, KickedDeviceTellsTheAppsAndStays)
{
    auto device = Add(kProduct, "A1B2C3D4E5F6");
    device->SetDeviceConnectInfo(77, "key");
    manager_->OnDeviceKicked(77);
    EXPECT_EQ(ZarniSubDevice::E_STATE_KICKED, device->GetSubDeviceState());
    EXPECT_TRUE(device->IsKicked());
    ASSERT_EQ(1u, host_.syncedStates.size());
    EXPECT_EQ(ZarniSubDevice::E_STATE_KICKED, host_.syncedStates[0].second);
    host_.online = true;
    EXPECT_EQ(0, device->DeviceActivate()) << "a kicked device is never activated again";
}

// One thread keeps publishing DEVICE_NAME_UPDATE for one of the worker MACs while four workers
// add, find and edit, delete, and list and save, all over eight MACs. The action is (i + t) % 4
// and the MAC suffix is (i + t) % 8; for example, t 1 and i 2 give the save case on A1B2C3D4E503.
// The run passes if nothing crashes or hangs and at most eight devices remain.
TEST_F(SubDeviceManagerTest, ConcurrentAddFindRemoveWhileEventsArrive)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    std::atomic<bool> stop{false};
    std::thread events([&] {
        std::string mac = "A1B2C3D4E500";
        while (!stop) {
            ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_DEVICE_NAME_UPDATE, &mac[0], nullptr, nullptr);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                char mac[13];
                // Twelve characters plus the terminator fill the 13-byte buffer exactly.
                snprintf(mac, sizeof(mac), "A1B2C3D4E5%02X", (i + t) % 8);
                ZarniSubDeviceManager::DevicePtr device;
                switch ((i + t) % 4) {
                case 0:
                    manager_->AddSubDevice(kProduct, mac, 1, &device, false);
                    break;
                case 1:
                    if (manager_->FindSubDeviceByMac(mac, &device)) {
                        device->SetSubDeviceProductName("touched");
                        device->GetDataPointCount();
                    }
                    break;
                case 2:
                    manager_->DeleteSubDevice(kProduct, mac, true, false);
                    break;
                default:
                    for (const auto& each : manager_->GetSubDevices()) {
                        each->toString();
                    }
                    manager_->SaveSubDevices(false);
                    break;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // stop is set only after every worker has joined, so events keep arriving for the whole run.
    stop = true;
    events.join();
    EXPECT_LE(manager_->GetSubDeviceCount(), 8);
    manager_->ClearSubDevices();
    EXPECT_EQ(0, manager_->GetSubDeviceCount());
}

} // namespace

namespace {

// Category 7 members come back in add order and across products. Points keyed by kProduct reach
// only the first device. The set keyed switch-product matches no device, because product ids must
// match exactly, which leaves one plugin set. An unused category returns
// ZARNI_ERR_NO_DEVICE_IN_CATEGORY.
TEST_F(SubDeviceManagerTest, CategorySetsGoToTheDevicesOfEachProduct)
{
    auto first = Add(kProduct, "A1B2C3D4E5F1");
    auto other = Add("other-product-2", "A1B2C3D4E5F2");
    Add(kProduct, "A1B2C3D4E5F3");
    // Assigned without the host's mutex, which is sound only because no other thread is running at
    // this point.
    host_.categories = {{7, "A1B2C3D4E5F1"}, {7, "A1B2C3D4E5F2"}};
    std::vector<ZarniSubDeviceManager::DevicePtr> members;
    ASSERT_EQ(0, manager_->GetSubDevicesByCategory(7, members));
    EXPECT_EQ((std::vector<ZarniSubDeviceManager::DevicePtr>{first, other}), members);

    std::map<std::string, XDeviceDataPoint> points;
    points[kProduct].AddDataPoint(std::make_unique<XDataPoint>(1, static_cast<uint8_t>(1), true));
    points["switch-product"].AddDataPoint(std::make_unique<XDataPoint>(1, static_cast<uint8_t>(1), true));
    EXPECT_EQ(0, manager_->ExecuteCategoryProductDataPoints(7, points));
    EXPECT_EQ(1u, host_.pluginSets.size()) << "only the category's device of that exact product";
    EXPECT_EQ(ZARNI_ERR_NO_DEVICE_IN_CATEGORY, manager_->ExecuteCategoryProductDataPoints(8, points));
}

} // namespace

namespace {

// A new device starts in E_STATE_ONLINE even though state 2 was passed, and is written to the
// database at once. Once it has connect info and the host is online, a second add of the same MAC
// takes the reported state 2.
TEST_F(SubDeviceManagerTest, NewDeviceStartsInStateOneWhateverItsReportedState)
{
    ZarniSubDeviceManager::DevicePtr device;
    ASSERT_EQ(0, manager_->AddSubDevice(kProduct, "A1B2C3D4E5F6", 2, &device, false));
    EXPECT_EQ(ZarniSubDevice::E_STATE_ONLINE, device->GetSubDeviceState());
    EXPECT_TRUE(manager_->IsDeviceInDB(kProduct, "A1B2C3D4E5F6"));

    // Known and activated: the reported state is taken unless kept.
    host_.online = true;
    device->SetDeviceConnectInfo(5, "key");
    ASSERT_EQ(0, manager_->AddSubDevice(kProduct, "A1B2C3D4E5F6", 2, &device, false));
    EXPECT_EQ(2, device->GetSubDeviceState());
}

// Removing ptp-1 sets only that plugin's device to E_STATE_PTP_GONE and clears its PTP id. The
// device on ptp-2 keeps E_STATE_ONLINE.
TEST_F(SubDeviceManagerTest, PluginGoneTakesItsDevicesOffline)
{
    auto mine = Add(kProduct, "A1B2C3D4E5F1");
    auto other = Add(kProduct, "A1B2C3D4E5F2");
    mine->SetSubDevicePTPId("ptp-1");
    other->SetSubDevicePTPId("ptp-2");
    manager_->WhenPTPRemoveHandle("ptp-1");
    EXPECT_EQ(ZarniSubDevice::E_STATE_PTP_GONE, mine->GetSubDeviceState());
    EXPECT_EQ("", mine->GetSubDevicePTPId());
    EXPECT_EQ(ZarniSubDevice::E_STATE_ONLINE, other->GetSubDeviceState());
}

} // namespace
