/*
 * Drives MorvecGateway's alarm logic end to end on an initialised but unstarted gateway core.
 * SetUp writes two alarm entries to settings.ini and points Property at a temporary directory. It
 * then creates the core and device tables, gives the core a gateway template with data points 7 to
 * 9, adds a door and a motion sensor through the plug-in new-device callback, and only then calls
 * InitAlarm. Each test changes the alarm mode as a gateway data point update and reports sensor
 * values. It then reads the gateway's mode, alarm and alarm-text points and each sensor's no-push
 * flag.
 */
#include <string>

#include <gtest/gtest.h>

#include "CoreDatabase.h"
#include "DatabaseSchema.h"
#include "MorvecGateway.h"
#include "PTPMessages.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "XGateway.h"
#include "ZarniGatewayCore.h"
#include "ZarniMQTTClientManager.h"
#include "ZarniSubDevice.h"

namespace {

// Only the listed "no" words, in any letter case, give false; even "maybe" counts as yes.
TEST(MorvecGatewayTest, AlarmWordsAreYesUnlessPlainlyNo)
{
    for (const char* yes : {"yes", "TRUE", "on", "1", "maybe"}) {
        EXPECT_TRUE(MorvecGateway::alarmItemStrtoBool(yes)) << yes;
    }
    for (const char* no : {"no", "False", "OFF", "0"}) {
        EXPECT_FALSE(MorvecGateway::alarmItemStrtoBool(no)) << no;
    }
}

// Changing the product, the index, or leaving the value null with zero length each breaks the
// match.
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

// Given to InitGateway and OnZarniEvent. The template declares indices 7, 8 and 9, which Gateway()
// reads.
constexpr char kGatewayProduct[] = "1603a2c0b8a0f0e91603a2c0b8a0f009";
constexpr char kGatewayTemplate[] =
    R"([{"index":7,"type":2,"name":"AlarmMode"},{"index":8,"type":2,"name":"Alarm"},)"
    R"({"index":9,"type":6,"name":"AlarmText"}])";
// A door sensor raises the alarm when the family is away, a motion sensor
// also when it is at home.
constexpr char kDoorProduct[] = "door-product";
constexpr char kMotionProduct[] = "motion-product";
// MACs are stored as twelve hex digits, while Report passes the spaced form that the device struct
// carries.
constexpr char kDoor[] = "0A0B0C0D0E11";
constexpr char kMotion[] = "0A0B0C0D0E12";

// The customer edition on a gateway core that was initialised, not started,
// with a door and a motion sensor brought in by a plug-in.
class AlarmFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The entries differ only in their fifth field, "no" for the door and "yes" for the motion
        // sensor. The tests show this field decides whether the at-home mode watches a product.
        TempDir::WriteFile(dir_.File("settings.ini"), std::string("[Alarm]\nAlarmCount = 2\n") + "Alarm1 = " +
                                                          kDoorProduct + "|1|1|yes|no|yes\nAlarm2 = " +
                                                          kMotionProduct + "|1|1|yes|yes|yes\n");
        Property* property = Property::GetInstance();
        property->SetProperty(PropertyKey::kConfigPath, dir_.path());
        property->SetProperty(PropertyKey::kDbPath, dir_.path());
        property->SetProperty(PropertyKey::kDownTemplate, 0);
        property->SetProperty(PropertyKey::kCmHost, "127.0.0.1");
        property->SetProperty(PropertyKey::kCmPort, 1);
        ASSERT_EQ(0, DatabaseSchema::InitCoreDBAndTables());
        ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kDevice, dir_.path()));
        // The application object exists before the core instance is fetched, as in the entry API
        // test.
        app_ = std::make_unique<MorvecGateway>();
        core_ = ZarniGatewayCore::GetInstance(false);
        core_->InitGateway(kGatewayProduct, "7e6ed9231a409e916bb80e5bab4f70b6", "A1B2C3D4E5F9", "SN1", "", "", "t");
        // Hands the gateway template to the core; without it the Gateway() reads below would
        // dereference a missing data point.
        core_->OnZarniEvent(1, const_cast<char*>(kGatewayProduct), const_cast<char*>(kGatewayTemplate), nullptr);
        ASSERT_EQ(0, core_->GetSubDeviceManager().OpenDeviceDB(dir_.File("device.db")));
        // Both sensors are recorded before InitAlarm runs.
        Bring(kDoorProduct, kDoor);
        Bring(kMotionProduct, kMotion);
        app_->InitAlarm();
    }
    // The core and XGateway are freed before the application object, then the databases, and the
    // shared paths are cleared last.
    void TearDown() override
    {
        ZarniGatewayCore::FreeInstance();
        XGateway::FreeInstance();
        app_.reset();
        CoreDatabase::FreeInstance();
        ZarniMQTTClientManager::FreeInstance();
        Property::GetInstance()->SetProperty(PropertyKey::kDbPath, "");
        Property::GetInstance()->SetProperty(PropertyKey::kConfigPath, "");
    }

    // Simulates plug-in "ptp1" announcing a device in state 1.
    void Bring(const char* product, const char* mac)
    {
        PTPDeviceRecord record;
        record.product_id = product;
        record.mac = mac;
        record.state = 1;
        core_->OnPTPNotifyDeviceNew("ptp1", record);
    }

    // A missing device fails the test and counts as not flagged.
    bool NoPush(const char* mac)
    {
        ZarniSubDeviceManager::DevicePtr device;
        EXPECT_TRUE(core_->GetSubDeviceManager().FindSubDeviceByMac(mac, &device)) << mac;
        return device && device->IsSyncNoPush();
    }

    // A one-byte update of the alarm-mode point, delivered as if it came from outside; the
    // application writes the mode back to point 7.
    void SetMode(unsigned char mode)
    {
        _tagZarniExport_DataPoint point{MorvecGateway::kAlarmModeIndex, E_TYPE_BYTE, &mode, 1};
        app_->OnGatewayDataPointUpdata(&point);
    }

    // Reports data point 1 as true for the device. snprintf truncates to the field size and always
    // terminates.
    void Report(const char* product, const char* mac_text)
    {
        ZarniExport_Device device = {};
        snprintf(device.mac, sizeof(device.mac), "%s", mac_text);
        snprintf(device.product_id, sizeof(device.product_id), "%s", product);
        unsigned char open = 1;
        _tagZarniExport_DataPoint point{1, E_TYPE_BOOL, &open, 1};
        app_->OnGatewaySubDeviceDataPointUpdata(&device, &point);
    }

    // Dereferences without a check, so the index must be one the template declared.
    const XDataPoint& Gateway(int index) { return *core_->GetDeviceDataPoint().GetDataPointByDPIndex(index); }

    TempDir dir_;
    std::unique_ptr<MorvecGateway> app_;
    ZarniGatewayCore* core_ = nullptr;
};

// At home, only the motion sensor pushes. Its report sets point 8 to the mode value and point 9 to
// a message that embeds the MAC in its spaced form.
TEST_F(AlarmFlowTest, AtHomeOnlyTheListedSensorsPushAndRaiseTheAlarm)
{
    SetMode(MorvecGateway::kAtHome);
    EXPECT_EQ(MorvecGateway::kAtHome, app_->GetAlarmMode());
    EXPECT_EQ(MorvecGateway::kAtHome, Gateway(7).GetByteValue()) << "the mode is written back";
    EXPECT_TRUE(NoPush(kDoor));
    EXPECT_FALSE(NoPush(kMotion));

    // The door is flagged no-push at home, so its report leaves the alarm at 0.
    Report(kDoorProduct, "0A 0B 0C 0D 0E 11");
    EXPECT_EQ(0, Gateway(8).GetByteValue()) << "the door is not watched at home";
    Report(kMotionProduct, "0A 0B 0C 0D 0E 12");
    EXPECT_EQ(MorvecGateway::kAtHome, Gateway(8).GetByteValue());
    EXPECT_EQ("您的设备0A 0B 0C 0D 0E 12发生告警", Gateway(9).GetStrValue());
}

// Away, both sensors push and either one raises point 8 to kLeaveHome. Disarming clears it to 0,
// changes the text, flags both sensors and ignores further reports.
TEST_F(AlarmFlowTest, LeavingHomeWatchesBothAndDisarmingClearsTheAlarm)
{
    SetMode(MorvecGateway::kLeaveHome);
    EXPECT_FALSE(NoPush(kDoor));
    EXPECT_FALSE(NoPush(kMotion));
    Report(kDoorProduct, "0A 0B 0C 0D 0E 11");
    EXPECT_EQ(MorvecGateway::kLeaveHome, Gateway(8).GetByteValue());

    SetMode(MorvecGateway::kDisarmed);
    EXPECT_EQ(0, Gateway(8).GetByteValue());
    EXPECT_EQ("告警解除", Gateway(9).GetStrValue());
    EXPECT_TRUE(NoPush(kDoor));
    EXPECT_TRUE(NoPush(kMotion));
    Report(kMotionProduct, "0A 0B 0C 0D 0E 12");
    EXPECT_EQ(0, Gateway(8).GetByteValue()) << "disarmed: no alarm";
}

// A device that comes while the family is away is asked about on its own:
// a listed product pushes, any other keeps its flag.
TEST_F(AlarmFlowTest, DeviceAskedAboutWhileAwayPushesWhenListed)
{
    // Leaving home unflags both sensors; the call with true then flags them again, so the test
    // starts with both flagged.
    SetMode(MorvecGateway::kLeaveHome);
    core_->SetZarniGatewaySubDevicesSyncNoPush(true, nullptr, nullptr);
    app_->OnGatewaySubDeviceSyncNoPush(kDoorProduct, kDoor);
    EXPECT_FALSE(NoPush(kDoor));
    // The product id passed here decides; the motion sensor's MAC with an unlisted product keeps
    // its flag.
    app_->OnGatewaySubDeviceSyncNoPush("unlisted-product", kMotion);
    EXPECT_TRUE(NoPush(kMotion));
}

} // namespace
