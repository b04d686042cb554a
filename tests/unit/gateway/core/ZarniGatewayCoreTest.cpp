/*
 * Drives a ZarniGatewayCore directly through its callbacks, with offline settings, a temporary
 * database and no cloud or plug-in manager, and checks what it decides from what it logs, stores
 * and reports. GatewayCoreTest builds a core for the hub product and MAC and records every
 * application callback in RecordingApp under one mutex, which the assertions also take.
 * DataPointEvents listens on the event centre for the gateway's own datapoint changes. BeOnline
 * gives the core its identifier and template, which the datapoint tests need first.
 * SubDeviceCoreTest adds device.db so that sub-devices brought in by plug-ins can be added, found
 * and changed.
 */
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "CoreDatabase.h"
#include "DatabaseSchema.h"
#include "IZarniEventListenerCallback.h"
#include "OfflineCoreSettings.h"
#include "PlatformStandin.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "XByteBuf.h"
#include "XDeviceDataPoint.h"
#include "ZarniCoreDataPointList.h"
#include "ZarniCore_Utils.h"
#include "ZarniEventCenter.h"
#include "ZarniEventListener.h"
#include "ZarniGatewayCore.h"
#include "ZarniMQTTClientManager.h"
#include "ZarniMessageCenter.h"
#include "ZarniSubDevice.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The gateway's own product; a template announced for any other product is ignored.
const char* const kProduct = PlatformStandin::ProductId("Zarni hub");
// Upper case here, yet plug-in reports naming a1b2c3d4e5f6 in lower case are still matched to the
// gateway itself.
constexpr char kMac[] = "A1B2C3D4E5F6";
// Three datapoints at indexes 1 to 3. The tests set index 2 as a byte and index 3 as text, and
// rely on index 9 being absent.
constexpr char kTemplate[] =
    R"([{"index":1,"type":1,"name":"$1002"},{"index":2,"type":2,"name":"AlarmMode"},)"
    R"({"index":3,"type":6,"name":"AlarmText"}])";
// 100001 is 0x0186A1, the last three bytes of the kick-off payload below.
constexpr int kDeviceId = 100001;

// The application as the core reports to it.
class RecordingApp : public IZarniGatewayCallback {
public:
    // Walks the list through next and records every index in order, so a set of one entry yields
    // exactly one recorded index.
    void OnGatewayDatapointUpdate(const _tagZarniCore_DataPoint* points) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (const _tagZarniCore_DataPoint* point = points; point; point = point->next) {
            updated.push_back(point->index);
        }
    }
    // One line per callback: product, MAC hex and index, with a trailing + when the point has a
    // successor. This lets a test see whether changes arrived one by one.
    void OnGatewaySubDeviceDatapointUpdate(const std::string& product_id, const unsigned char* mac, int mac_length,
                                           const _tagZarniCore_DataPoint* point) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        sub_updates.push_back(product_id + "/" + ZarniCore_Utils::GetMacHex(mac, mac_length) + "/" +
                              std::to_string(point->index) + (point->next ? "+" : ""));
    }
    void OnGatewayOptEvent(int kind) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        opt_events.push_back(kind);
    }
    // A null argument is recorded as "-", so a request without product or MAC still leaves a
    // visible entry.
    void OnGatewaySubDeviceSyncNoPushGet(const char* product_id, const char* mac) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        push_asks.push_back(std::string(product_id ? product_id : "-") + "/" + (mac ? mac : "-"));
    }
    void OnGatewayEvent(int code, const char* text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.emplace_back(code, text ? text : "");
    }

    // Held by every callback and by each test before reading the vectors, because callbacks may
    // arrive on another thread.
    std::mutex mutex;
    std::vector<int> updated;
    std::vector<int> opt_events;
    std::vector<std::pair<int, std::string>> events;
    std::vector<std::string> sub_updates;
    std::vector<std::string> push_asks;
};

// Event 2 as the automation links hear it.
class DataPointEvents : public IZarniEventListenerCallback {
public:
    // Registers on the process-wide event centre for event 2 only. The destructor frees the
    // listener, so no later event can reach a destroyed object.
    DataPointEvents()
    {
        listener_ = ZarniEventCenter::GetInstance()->QueryZarniEventListener();
        listener_->SetListenerCallback(this);
        listener_->SubscribeEvent(2);
    }
    ~DataPointEvents() override { ZarniEventCenter::GetInstance()->FreeZarniEventListener(listener_); }
    void OnZarniEvent(int event, void* p1, void* p2, void*) override
    {
        // Keeps only the gateway's own changes: a null first argument and a vector of indexes
        // second. Sub-device changes carry the device as the first argument and are skipped.
        if (event == 2 && !p1 && p2) {
            indexes.push_back(*static_cast<std::vector<int>*>(p2));
        }
    }
    std::vector<std::vector<int>> indexes;

private:
    ZarniEventListener* listener_;
};

class GatewayCoreTest : public ::testing::Test {
protected:
    // Settings and database come before the core, so whatever InitGateway and the handlers store
    // lands in this test's temporary directory.
    void SetUp() override
    {
        CapturedLog::Clear();
        UseOfflineCoreSettings(dir_.path(), 1);
        DatabaseSchema::InitCoreDBAndTables();
        core_ = std::make_unique<ZarniGatewayCore>();
        core_->InitGateway(kProduct, PlatformStandin::ProductKey("Zarni hub"), kMac, "SN1", "", "", "token");
        core_->SetZarniGatewayCallback(&app_);
    }

    // The core goes first, so nothing it posted or started can reach the database or client
    // manager after they are freed. Clearing the database path keeps the next test from reusing
    // this directory.
    void TearDown() override
    {
        core_.reset();
        CoreDatabase::FreeInstance();
        ZarniMQTTClientManager::FreeInstance();
        Property::GetInstance()->SetProperty(PropertyKey::kDbPath, "");
    }

    // Delivers event 1 the way the event centre would: product id, template JSON, and a null third
    // argument for the gateway itself. Add passes a sub-device MAC in that third position.
    void LoadTemplate() { core_->OnZarniEvent(1, const_cast<char*>(kProduct), const_cast<char*>(kTemplate), nullptr); }

    // Identifier and key come first, then the template. Afterwards the core accepts datapoint sets
    // for kDeviceId, with no connection involved.
    void BeOnline()
    {
        core_->SetDeviceConnectInfo(kDeviceId, "0123456789abcdef0123456789abcdef");
        LoadTemplate();
    }

    // The template's V2 entry of one datapoint after setting its value.
    Bytes Entry(int index, const char* value)
    {
        // The expected bytes come from a separate set built from the same template, so they come
        // from the real encoder rather than a hand-written table. Only the named index is encoded,
        // for example Entry(2, "1") gives index 2 holding 1. The sizeof minus one drops the
        // terminating NUL from the parse range.
        XDeviceDataPoint set;
        Json::Value document;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        reader->parse(kTemplate, kTemplate + sizeof(kTemplate) - 1, &document, nullptr);
        set.ReadFromJson(document);
        set.GetDataPointByDPIndex(index)->SetValue(value);
        XByteBuf out;
        set.DeviceDataPointV2(index, out);
        return Bytes(out.BufferPtr(), out.BufferPtr() + out.BufferLen());
    }

    std::string GatewayValue(const std::string& key)
    {
        std::string value;
        CoreDatabase::GetInstance()->GetGatewayProperty(key, value, "<none>");
        return value;
    }

    TempDir dir_;
    RecordingApp app_;
    std::unique_ptr<ZarniGatewayCore> core_;
};

TEST_F(GatewayCoreTest, TemplateOfTheOwnProductBecomesTheDataPointSetAndIsAnnounced)
{
    // A template for another product leaves the set empty, and malformed JSON for the own product
    // is only logged.
    core_->OnZarniEvent(1, const_cast<char*>("other-product"), const_cast<char*>(kTemplate), nullptr);
    EXPECT_EQ(0, core_->GetDeviceDataPoint().GetDataPointCount());
    core_->OnZarniEvent(1, const_cast<char*>(kProduct), const_cast<char*>("[{"), nullptr);
    EXPECT_TRUE(CapturedLog::AnyContains("got invalid datapoint info"));
    LoadTemplate();
    EXPECT_EQ(3, core_->GetDeviceDataPoint().GetDataPointCount());
    std::lock_guard<std::mutex> guard(app_.mutex);
    ASSERT_FALSE(app_.events.empty());
    // Once the template is taken, the last application event is code 8 and carries the gateway
    // MAC.
    EXPECT_EQ(8, app_.events.back().first);
    EXPECT_EQ(kMac, app_.events.back().second);
}

// result is the return of OnInterfaceDeviceDataPointSet; applied is whether the application heard
// any update.
struct CloudSetCase {
    const char* name;
    Bytes prefix;    // flag byte and name
    int entry_index; // 0: no entry
    int result;
    bool applied;
    const char* log;
};

class CloudSetTest : public GatewayCoreTest, public ::testing::WithParamInterface<CloudSetCase> {};

TEST_P(CloudSetTest, FlagsDecideWhatIsApplied)
{
    const CloudSetCase& c = GetParam();
    BeOnline();
    Bytes payload = c.prefix;
    // Index 3 is text and gets "hall"; every other index gets "1".
    if (c.entry_index) {
        Bytes entry = Entry(c.entry_index, c.entry_index == 3 ? "hall" : "1");
        payload.insert(payload.end(), entry.begin(), entry.end());
    }
    EXPECT_EQ(c.result, core_->OnInterfaceDeviceDataPointSet(kDeviceId, payload.data(), static_cast<int>(payload.size())));
    std::lock_guard<std::mutex> guard(app_.mutex);
    EXPECT_EQ(c.applied, !app_.updated.empty());
    if (c.applied) {
        EXPECT_EQ(std::vector<int>{c.entry_index}, app_.updated);
    }
    if (c.log) {
        EXPECT_TRUE(CapturedLog::AnyContains(c.log)) << c.log;
    }
}

// Traced by flag byte. 0x00 carries no datapoints and returns 0 with nothing applied. 0x40 is
// refused with 1. 0x60 takes template-encoded entries, text included. With 0xE0 a two-byte name
// length comes first: 0x00 0x02 'a' 'b' names the device ab before the entry, while 0x00 0x40
// announces 64 bytes with only one present and fails with 1. An entry for index 9 is not in the
// template: alone it returns 1, but followed by a known entry that one is still applied. Both
// cases ask for the template.
INSTANTIATE_TEST_SUITE_P(
    Flags, CloudSetTest,
    ::testing::Values(CloudSetCase{"NoDataPoints", {0x00}, 2, 0, false, nullptr},
                      CloudSetCase{"OtherFormat", {0x40}, 2, 1, false, "DataPoint format not supported!"},
                      CloudSetCase{"TemplateEncoding", {0x60}, 2, 0, true, nullptr},
                      CloudSetCase{"Text", {0x60}, 3, 0, true, nullptr},
                      CloudSetCase{"NameFirst", {0xE0, 0x00, 0x02, 'a', 'b'}, 2, 0, true, "set device name ab"},
                      CloudSetCase{"NameLongerThanPayload", {0xE0, 0x00, 0x40, 'a'}, 0, 1, false, nullptr},
                      CloudSetCase{"UnknownIndex", {0x60, 0x09, 0x00, 0x01, 0x01}, 0, 1, false,
                                   "asking for the template"},
                      CloudSetCase{"UnknownBeforeKnown", {0x60, 0x09, 0x00, 0x01, 0x01}, 2, 0, true,
                                   "asking for the template"}),
    [](const ::testing::TestParamInfo<CloudSetCase>& info) { return info.param.name; });

// A set addressed to kDeviceId + 1 returns 1, and index 2 keeps its initial 0.
TEST_F(GatewayCoreTest, SetsForAnotherDeviceAreNotTakenAsTheGateways)
{
    BeOnline();
    Bytes payload = {0x60};
    Bytes entry = Entry(2, "1");
    payload.insert(payload.end(), entry.begin(), entry.end());
    EXPECT_EQ(1, core_->OnInterfaceDeviceDataPointSet(kDeviceId + 1, payload.data(), static_cast<int>(payload.size())));
    EXPECT_EQ(0, core_->GetDeviceDataPoint().GetDataPointByDPIndex(2)->GetByteValue());
}

TEST_F(GatewayCoreTest, ApplicationDataPointsAnnounceEveryChangedIndex)
{
    BeOnline();
    DataPointEvents events;
    unsigned char mode = 2;
    ZarniCoreDataPointList list;
    // Append takes index, type, value pointer and byte length; "away" is 4 bytes without its NUL.
    list.Append(2, E_TYPE_BYTE, &mode, 1);
    list.Append(3, E_TYPE_STRING, "away", 4);
    // Both entries change, so a single event lists [2, 3] rather than two events arriving. A null
    // list is refused with -1.
    EXPECT_EQ(0, core_->SetZarniGatewayDatapoint(list.Head(), false, 0));
    ASSERT_EQ(1u, events.indexes.size());
    EXPECT_EQ((std::vector<int>{2, 3}), events.indexes[0]);
    EXPECT_EQ(2, core_->GetDeviceDataPoint().GetDataPointByDPIndex(2)->GetByteValue());
    EXPECT_EQ(-1, core_->SetZarniGatewayDatapoint(nullptr, false, 0));
}

// Before the template, a probe returns 3 and a read returns 1. After it, a read answers with the
// V2 encoding of the whole set, and a probe answers too. A read for any other device id still
// returns 1.
TEST_F(GatewayCoreTest, ReadsAndProbesAnswerTheGatewayOnly)
{
    core_->SetDeviceConnectInfo(kDeviceId, "key");
    ZarniCore_Device device;
    device.deviceId = kDeviceId;
    EXPECT_EQ(3, core_->OnInterfaceDeviceProbe(&device)) << "no datapoints yet";
    EXPECT_EQ(1, core_->OnInterfaceDeviceDataPointGet(&device));
    LoadTemplate();
    EXPECT_EQ(0, core_->OnInterfaceDeviceDataPointGet(&device));
    XByteBuf expected;
    core_->GetDeviceDataPoint().DeviceDataPointV2(expected);
    EXPECT_EQ(Bytes(expected.BufferPtr(), expected.BufferPtr() + expected.BufferLen()), device.response);
    device.response.clear();
    EXPECT_EQ(0, core_->OnInterfaceDeviceProbe(&device));
    EXPECT_FALSE(device.response.empty());
    device.deviceId = kDeviceId + 1;
    EXPECT_EQ(1, core_->OnInterfaceDeviceDataPointGet(&device));
}

// Sizes are taken from the containers, and the result points into mac and key, so both must
// outlive it.
ZarniCore_DeviceActivateResult Activation(int code, const Bytes& mac, int id, const std::string& key)
{
    return ZarniCore_DeviceActivateResult{code, static_cast<uint16_t>(mac.size()), mac.data(), id,
                                          static_cast<uint16_t>(key.size()), key.c_str()};
}

// The first activation carries a foreign MAC and must store nothing. The second stores id, key,
// upper-case MAC and product. Repeating it keeps the first activation date but renews the last
// reset date, and the key never reaches the log.
TEST_F(GatewayCoreTest, ActivationOfTheGatewayStoresItsIdentityAndKeepsTheFirstDate)
{
    Bytes mac = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    Bytes other = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const std::string other_key = "otherkey";
    const std::string key = "0123456789abcdef0123456789abcdef";
    auto result = Activation(0, other, 7, other_key);
    core_->OnInterfaceDeviceActivation(&result);
    EXPECT_EQ("<none>", GatewayValue("device.id"));

    result = Activation(0, mac, kDeviceId, key);
    core_->OnInterfaceDeviceActivation(&result);
    EXPECT_EQ(kDeviceId, core_->GetDeviceID());
    EXPECT_EQ(std::to_string(kDeviceId), GatewayValue("device.id"));
    EXPECT_EQ("0123456789abcdef0123456789abcdef", GatewayValue("device.key"));
    EXPECT_EQ(kMac, GatewayValue("device.mac"));
    EXPECT_EQ(kProduct, GatewayValue("device.product.id"));
    const std::string first_date = GatewayValue("device.activation.date");
    CoreDatabase::GetInstance()->SetGatewayProperty(PropertyKey::kDeviceLastResetDate, "before");

    core_->OnInterfaceDeviceActivation(&result);
    EXPECT_EQ(first_date, GatewayValue("device.activation.date"));
    EXPECT_NE("before", GatewayValue("device.last.reset.date"));
    EXPECT_FALSE(CapturedLog::AnyContains("0123456789abcdef0123456789abcdef")) << "device key in the log";
}

TEST_F(GatewayCoreTest, UnknownIdentifierAtOnlineClearsTheStoredIdentity)
{
    // 60 s keeps any activation retry from firing while the test runs.
    core_->SetActivationRetryMs(60000);
    CoreDatabase::GetInstance()->SetGatewayProperty(PropertyKey::kDeviceId, kDeviceId);
    CoreDatabase::GetInstance()->SetGatewayProperty(PropertyKey::kDeviceKey, "key");
    core_->SetDeviceConnectInfo(kDeviceId, "key");
    // Result 4 for the gateway's own id clears the identity: the id becomes "0", key and
    // activation date become empty, and the gateway is not online.
    core_->OnInterfaceDeviceOnline(4, kDeviceId);
    EXPECT_EQ(0, core_->GetDeviceID());
    EXPECT_EQ("0", GatewayValue("device.id"));
    EXPECT_EQ("", GatewayValue("device.key"));
    EXPECT_EQ("", GatewayValue("device.activation.date"));
    EXPECT_FALSE(core_->IsGatewayOnline());
}

TEST_F(GatewayCoreTest, SuccessfulOnlineMarksTheGatewayOnline)
{
    core_->SetDeviceConnectInfo(kDeviceId, "key");
    // An online result for kDeviceId + 5 must not count for the gateway; only its own id does, and
    // a disconnect clears it again.
    core_->OnInterfaceDeviceOnline(0, kDeviceId + 5);
    EXPECT_FALSE(core_->IsGatewayOnline()) << "another device's result";
    core_->OnInterfaceDeviceOnline(0, kDeviceId);
    EXPECT_TRUE(core_->IsGatewayOnline());
    core_->OnDeviceDisconnect();
    EXPECT_FALSE(core_->IsGatewayOnline());
}

// Without an identifier the activation is asked for again and again, not
// once: the first answer may never come.
TEST_F(GatewayCoreTest, ActivationRepeatsUntilAnIdentifierExists)
{
    // With a 100 ms period, one chain logs about ten retries in the second below. The bounds of 3
    // and 13 leave room for timing while still ruling out a second chain.
    core_->SetActivationRetryMs(100);
    const std::string again = "ZarniGatewayCore not activated, activate device again...";
    core_->OnMQTTServerConnect();
    // A second connection does not start a second chain of retries.
    core_->OnMQTTServerConnect();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_GE(CapturedLog::Count(again), 3);
    // Two chains would retry about twenty times in that second.
    EXPECT_LE(CapturedLog::Count(again), 13) << "one retry per period";
    // Once an identifier exists the chain stops. The count read after 200 ms must stay the same
    // over the next 300 ms.
    core_->SetDeviceConnectInfo(kDeviceId, "key");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int settled = CapturedLog::Count(again);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(settled, CapturedLog::Count(again));
}

Bytes CloudTime(int year, int month, int day, int hour)
{
    // The year goes in as two high-then-low bytes, then month, day and hour among constant bytes.
    // The payload ends 0x00 0x3C, which is 60 and shows up as the "|60" suffix.
    return Bytes{static_cast<unsigned char>(year >> 8), static_cast<unsigned char>(year), static_cast<unsigned char>(month),
                 static_cast<unsigned char>(day), 3, static_cast<unsigned char>(hour), 4, 5, 0x00, 0x3C};
}

TEST_F(GatewayCoreTest, CloudTimeOfTheSameHourIsMarkedNotChanged)
{
    int month = 0, day = 0, hour = 0, minute = 0;
    // Using the current month, day and hour puts the first time in the present hour, so its text
    // starts "NC|". The second time falls in another month and hour, and the five-byte payload is
    // too short to produce any callback.
    ZarniCore_Utils::GetCurrentHourAndMin(month, day, hour, minute);
    Bytes same = CloudTime(2026, month, day, hour);
    ZarniCore_SysEvent event{4, static_cast<int>(same.size()), same.data()};
    core_->OnInterfaceDeviceSysEvent(&event);
    Bytes other = CloudTime(2031, 1 + month % 12, 1, (hour + 1) % 24);
    event = ZarniCore_SysEvent{4, static_cast<int>(other.size()), other.data()};
    core_->OnInterfaceDeviceSysEvent(&event);
    Bytes short_time(other.begin(), other.begin() + 5);
    event = ZarniCore_SysEvent{4, static_cast<int>(short_time.size()), short_time.data()};
    core_->OnInterfaceDeviceSysEvent(&event);

    std::lock_guard<std::mutex> guard(app_.mutex);
    ASSERT_EQ(2u, app_.events.size());
    EXPECT_EQ(5, app_.events[0].first);
    // rfind with position 0 matches only at the start, so it tests a prefix.
    EXPECT_EQ(0u, app_.events[0].second.rfind("NC|2026-", 0)) << app_.events[0].second;
    EXPECT_EQ(0u, app_.events[1].second.rfind("2031-", 0)) << app_.events[1].second;
    EXPECT_EQ("|60", app_.events[1].second.substr(app_.events[1].second.size() - 3));
    // The core keeps the last reported text as its current server time.
    EXPECT_EQ(app_.events[1].second, core_->GetCurServerTimeString());
}

// logged counts "Scene ID : " lines; error is whether the sceneIDLen error was logged.
struct SceneCase {
    const char* name;
    Bytes payload;
    int logged;
    bool error;
};

class SceneEventTest : public GatewayCoreTest, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(SceneEventTest, EntriesAreReadWithinThePayload)
{
    const SceneCase& c = GetParam();
    ZarniCore_SysEvent event{7, static_cast<int>(c.payload.size()), c.payload.data()};
    core_->OnInterfaceDeviceSysEvent(&event);
    EXPECT_EQ(c.logged, CapturedLog::CountContaining("Scene ID : "));
    EXPECT_EQ(c.error, CapturedLog::AnyContains("ERROR sceneIDLen"));
}

// CountBeyondPayload claims 9 entries in a payload that holds one, and only that one is logged. An
// id length of 99, or of 5 with one byte present, logs the sceneIDLen error and no scene. An empty
// payload logs nothing.
INSTANTIATE_TEST_SUITE_P(
    Scenes, SceneEventTest,
    ::testing::Values(SceneCase{"Two", {0, 2, 0, 0, 0, 1, 0, 1, 'a', 1, 0, 0, 0, 2, 0, 2, 'b', 'c', 2}, 2, false},
                      SceneCase{"CountBeyondPayload", {0, 9, 0, 0, 0, 1, 0, 1, 'a', 1}, 1, false},
                      SceneCase{"IdTooLong", {0, 1, 0, 0, 0, 1, 0, 99, 'a'}, 0, true},
                      SceneCase{"IdBeyondPayload", {0, 1, 0, 0, 0, 1, 0, 5, 'a'}, 0, true},
                      SceneCase{"Empty", {}, 0, false}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return info.param.name; });

TEST_F(GatewayCoreTest, KickOffNeedsItsIdentifier)
{
    // After the leading 0x80, the bytes 0x00 0x01 0x86 0xA1 give 100001, which the log line shows.
    // The two-byte payload that follows is too short and adds no KICK_OFF line.
    Bytes kick = {0x80, 0x00, 0x01, 0x86, 0xA1};
    ZarniCore_SysEvent event{5, static_cast<int>(kick.size()), kick.data()};
    core_->OnInterfaceDeviceSysEvent(&event);
    EXPECT_TRUE(CapturedLog::Contains("CLOUD SYS EVENT KICK_OFF deviceid:100001"));
    Bytes cut = {0x80, 0x00};
    event = ZarniCore_SysEvent{5, static_cast<int>(cut.size()), cut.data()};
    core_->OnInterfaceDeviceSysEvent(&event);
    EXPECT_EQ(1, CapturedLog::CountContaining("KICK_OFF"));
}

TEST_F(GatewayCoreTest, PlugInOperationEventsUpToFourReachTheApplication)
{
    core_->OnPTPNotifyOptEvent(7, nullptr);
    core_->OnPTPNotifyOptEvent(3, nullptr);
    // Operation events reach the application after a wait. The extra 100 ms gives a late 7 time to
    // show up before asserting that only 3 arrived.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(app_.mutex);
        return !app_.opt_events.empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> guard(app_.mutex);
    EXPECT_EQ(std::vector<int>{3}, app_.opt_events);
}

} // namespace

namespace {

// has_datapoints must be set, or the datapoints list is not read.
PTPDeviceRecord Report(const std::string& product, const std::string& mac, std::vector<PTPDataPointUpdate> points)
{
    PTPDeviceRecord record;
    record.product_id = product;
    record.mac = mac;
    record.has_datapoints = true;
    record.datapoints = std::move(points);
    return record;
}

// The point is addressed by index, with no name and its value as text.
PTPDataPointUpdate Point(int index, const std::string& text)
{
    PTPDataPointUpdate point;
    point.index = index;
    point.text = text;
    return point;
}

TEST_F(GatewayCoreTest, PlugInReportsOfTheGatewayItselfSetItsDataPoints)
{
    BeOnline();
    DataPointEvents events;
    // Only the record with the gateway's MAC, in lower case, applies: index 2 becomes 2, and index
    // 9 is logged as unknown. The record for 000000000001 does not set index 2 to 1. The one event
    // lists only [2].
    core_->OnPTPNotifyDeviceSync("ptp1", {Report(kProduct, "a1b2c3d4e5f6", {Point(2, "2"), Point(9, "1")}),
                                          Report(kProduct, "000000000001", {Point(2, "1")})});
    EXPECT_EQ(2, core_->GetDeviceDataPoint().GetDataPointByDPIndex(2)->GetByteValue());
    EXPECT_TRUE(CapturedLog::Contains("Gateway DataPoint Update CAN NOT find datapoint 9"));
    ASSERT_EQ(1u, events.indexes.size());
    EXPECT_EQ(std::vector<int>{2}, events.indexes[0]);
}

TEST_F(GatewayCoreTest, QrCodeSwitchReportedByAPlugInIsStored)
{
    BeOnline();
    // Index 1 set to "true" turns the QR switch on, both in the properties and in the core
    // database.
    core_->OnPTPNotifyDeviceSync("ptp1", {Report(kProduct, kMac, {Point(1, "true")})});
    int on = 0;
    Property::GetInstance()->GetProperty(PropertyKey::kQrOnOff, on, 0);
    EXPECT_EQ(1, on);
    CoreDatabase::GetInstance()->GetCoreProperty(PropertyKey::kQrOnOff, on, 0);
    EXPECT_EQ(1, on);
}

} // namespace

namespace {

// The core is rebuilt while the database instance stays, so the second core can verify the ticket
// only from what was stored. A verified ticket is removed: the pending list is empty, and a second
// verify gives 0.
TEST_F(GatewayCoreTest, TicketsOutliveARestartUntilUsed)
{
    ZarniCore_DeviceTicket issued;
    core_->OnDeviceTicketEvent(E_DEVICE_TICKET_NEW, &issued, nullptr);
    ASSERT_NE(0u, issued.Value());
    core_.reset();
    core_ = std::make_unique<ZarniGatewayCore>();
    core_->InitGateway(kProduct, PlatformStandin::ProductKey("Zarni hub"), kMac, "SN1", "", "", "token");

    ZarniCore_DeviceTicket check;
    check.SetValue(issued.Value());
    core_->OnDeviceTicketEvent(E_DEVICE_TICKET_VERIFY, &check, nullptr);
    EXPECT_EQ(1, check.result);
    std::vector<unsigned> pending;
    CoreDatabase::GetInstance()->LoadTicketsFromDB(pending);
    EXPECT_TRUE(pending.empty()) << "a used ticket is not offered again";
    ZarniCore_DeviceTicket again;
    again.SetValue(issued.Value());
    core_->OnDeviceTicketEvent(E_DEVICE_TICKET_VERIFY, &again, nullptr);
    EXPECT_EQ(0, again.result);
}

} // namespace

namespace {

const char* const kSwitchProduct = PlatformStandin::ProductId("One-gang switch");
// A single datapoint at index 1. Switch sets it by the name PowerSwitch rather than by index.
constexpr char kSwitchTemplate[] = R"([{"index":1,"type":1,"name":"PowerSwitch"}])";
constexpr char kLamp[] = "0A0B0C0D0E01";
constexpr char kFan[] = "0A0B0C0D0E02";
constexpr int kLampId = 200001;

// The core with sub-devices stored in device.db, while the gateway is
// offline and no plug-in manager runs: what the core decides, not what
// it sends.
class SubDeviceCoreTest : public GatewayCoreTest {
protected:
    void SetUp() override
    {
        GatewayCoreTest::SetUp();
        // Without these tables and an open device.db, no sub-device can be stored. An ASSERT in
        // SetUp ends the test right there.
        ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kDevice, dir_.path()));
        ASSERT_EQ(0, core_->GetSubDeviceManager().OpenDeviceDB(dir_.File("device.db")));
    }

    // An empty push means the message has no push field, which the push cases tell apart from
    // false.
    static PTPDeviceRecord Device(const std::string& mac, std::optional<bool> push = std::nullopt,
                                  const char* product = kSwitchProduct)
    {
        PTPDeviceRecord record;
        record.product_id = product;
        record.mac = mac;
        record.state = 1;
        record.push = push;
        return record;
    }

    // The state stays empty unless one is given, so the sync sends no state of its own.
    static PTPDeviceRecord Switch(const std::string& mac, const char* value, std::optional<int> state = std::nullopt)
    {
        PTPDeviceRecord record = Device(mac);
        record.state = state;
        record.has_datapoints = true;
        PTPDataPointUpdate point;
        point.name = "PowerSwitch";
        point.text = value;
        record.datapoints.push_back(point);
        return record;
    }

    // A device brought in by a plug-in, with its template.
    ZarniSubDeviceManager::DevicePtr Add(const std::string& ptp_id, const std::string& mac)
    {
        // The template is published with the MAC as the third argument, so it reaches that
        // sub-device. Find returns null if the device was never created.
        core_->OnPTPNotifyDeviceNew(ptp_id, Device(mac));
        ZarniEventCenter::GetInstance()->PublishEvent(1, const_cast<char*>(kSwitchProduct),
                                                      const_cast<char*>(kSwitchTemplate), const_cast<char*>(mac.c_str()));
        return Find(mac);
    }

    ZarniSubDeviceManager::DevicePtr Find(const std::string& mac)
    {
        ZarniSubDeviceManager::DevicePtr device;
        core_->GetSubDeviceManager().FindSubDeviceByMac(mac, &device);
        return device;
    }

    static int Switched(const ZarniSubDeviceManager::DevicePtr& device)
    {
        // Reads index 1 from a copy of the device's datapoints.
        return device->CopyDataPoints().GetDataPointByDPIndex(1)->GetByteValue();
    }

    int CloudSet(int device_id, Bytes entry)
    {
        // 0x60 is the flag byte under which CloudSetTest's template-encoded entries are applied.
        entry.insert(entry.begin(), 0x60);
        return core_->OnInterfaceDeviceDataPointSet(device_id, entry.data(), static_cast<int>(entry.size()));
    }
};

TEST_F(SubDeviceCoreTest, APlugInChangesOnlyTheDevicesItBroughtIn)
{
    // The lamp is bound to ptp1. A sync, offline, leave or device list from ptp2 changes none of
    // its value, state, plug-in or presence; the same messages from ptp1 do.
    auto lamp = Add("ptp1", kLamp);
    ASSERT_TRUE(lamp);
    EXPECT_EQ("ptp1", lamp->GetSubDevicePTPId());

    core_->OnPTPNotifyDeviceSync("ptp2", {Switch(kLamp, "true")});
    core_->OnPTPNotifyDeviceOffline("ptp2", kLamp);
    core_->OnPTPNotifyDeviceLeft("ptp2", kSwitchProduct, kLamp);
    core_->OnPTPNotifyDevices("ptp2", {Device(kLamp)});
    EXPECT_EQ(0, Switched(lamp));
    EXPECT_EQ(1, lamp->GetSubDeviceState());
    EXPECT_EQ("ptp1", lamp->GetSubDevicePTPId());
    EXPECT_EQ(lamp, Find(kLamp));

    core_->OnPTPNotifyDeviceSync("ptp1", {Switch(kLamp, "true")});
    EXPECT_EQ(1, Switched(lamp));
    core_->OnPTPNotifyDeviceOffline("ptp1", kLamp);
    EXPECT_EQ(0, lamp->GetSubDeviceState());
    core_->OnPTPNotifyDeviceLeft("ptp1", kSwitchProduct, kLamp);
    EXPECT_FALSE(Find(kLamp));
}

TEST_F(SubDeviceCoreTest, ThePlugInThatGoesFreesItsDevicesForAnother)
{
    auto lamp = Add("ptp1", kLamp);
    // Removing ptp1 marks its devices E_STATE_PTP_GONE. A sync from ptp2 with state 1 then takes
    // the lamp over, with plug-in id, value and state all updated.
    core_->OnPTPNotifyPluginRemoved("ptp1");
    EXPECT_EQ(ZarniSubDevice::E_STATE_PTP_GONE, lamp->GetSubDeviceState());
    core_->OnPTPNotifyDeviceSync("ptp2", {Switch(kLamp, "true", 1)});
    EXPECT_EQ("ptp2", lamp->GetSubDevicePTPId());
    EXPECT_EQ(1, Switched(lamp));
    EXPECT_EQ(1, lamp->GetSubDeviceState());
}

TEST_F(SubDeviceCoreTest, TheGatewaysOwnMacIsNoSubDevice)
{
    // The gateway's MAC is refused in either case, from a new-device message and from a device
    // list alike.
    core_->OnPTPNotifyDeviceNew("ptp1", Device(kMac));
    core_->OnPTPNotifyDevices("ptp1", {Device("a1b2c3d4e5f6")});
    EXPECT_EQ(0, core_->GetSubDeviceManager().GetSubDeviceCount());
}

// by_sync picks the message that brings the device; push is its field; no_push is the expected
// IsSyncNoPush.
struct PushCase {
    const char* name;
    bool by_sync;
    std::optional<bool> push;
    bool no_push;
};

class NewDevicePushTest : public SubDeviceCoreTest, public ::testing::WithParamInterface<PushCase> {};

// A device first heard of in a sync is taken as a new device: the push
// flag follows "push" alike, except that a sync without "push" asks for no
// push notices, and the application is asked for its choice.
TEST_P(NewDevicePushTest, PushFlagFollowsPushWhicheverMessageBringsTheDevice)
{
    const PushCase& c = GetParam();
    PTPDeviceRecord record = Device(kLamp, c.push);
    if (c.by_sync) {
        core_->OnPTPNotifyDeviceSync("ptp1", {record});
    } else {
        core_->OnPTPNotifyDeviceNew("ptp1", record);
    }
    auto lamp = Find(kLamp);
    ASSERT_TRUE(lamp);
    EXPECT_EQ(c.no_push, lamp->IsSyncNoPush());
    std::lock_guard<std::mutex> guard(app_.mutex);
    EXPECT_EQ(std::vector<std::string>{std::string(kSwitchProduct) + "/" + kLamp}, app_.push_asks);
}

// A new-device message without push leaves notices on, and one with push false turns them off. A
// sync turns them off unless push is true. Every case asks the application once, naming product
// and MAC.
INSTANTIATE_TEST_SUITE_P(Messages, NewDevicePushTest,
                         ::testing::Values(PushCase{"NewWithoutPush", false, std::nullopt, false},
                                           PushCase{"NewWithoutPushNotice", false, false, true},
                                           PushCase{"SyncWithoutPush", true, std::nullopt, true},
                                           PushCase{"SyncWithoutPushNotice", true, false, true},
                                           PushCase{"SyncWithPush", true, true, false}),
                         [](const ::testing::TestParamInfo<PushCase>& info) { return info.param.name; });

// on is the switch value; product and mac select the devices, null meaning none given; lamp and
// fan are the expected flags.
struct SyncNoPushCase {
    const char* name;
    bool on;
    const char* product;
    const char* mac;
    bool lamp;
    bool fan;
};

class SyncNoPushTest : public SubDeviceCoreTest, public ::testing::WithParamInterface<SyncNoPushCase> {};

TEST_P(SyncNoPushTest, SwitchReachesTheDevicesItNames)
{
    const SyncNoPushCase& c = GetParam();
    const char* const kOtherProduct = PlatformStandin::ProductId("Two-gang switch");
    // Each device starts with the flag opposite to the switch.
    core_->OnPTPNotifyDeviceNew("ptp1", Device(kLamp, c.on));
    // With push equal to on, each flag starts as the negation of on.
    core_->OnPTPNotifyDeviceNew("ptp1", Device(kFan, c.on, kOtherProduct));
    EXPECT_EQ(0, core_->SetZarniGatewaySubDevicesSyncNoPush(c.on, c.product, c.mac));
    EXPECT_EQ(c.lamp, Find(kLamp)->IsSyncNoPush());
    EXPECT_EQ(c.fan, Find(kFan)->IsSyncNoPush());
}

// OnForAll with no selector sets both devices. A product alone turns off only the lamp, and off
// with no selector changes nothing. Given a MAC, only that device is switched, matched regardless
// of case and even when the product names another device: in OnForOneDevice the fan, not the lamp,
// turns on.
INSTANTIATE_TEST_SUITE_P(
    Switches, SyncNoPushTest,
    ::testing::Values(SyncNoPushCase{"OnForAll", true, nullptr, nullptr, true, true},
                      SyncNoPushCase{"OffForAProduct", false, kSwitchProduct, nullptr, false, true},
                      SyncNoPushCase{"OffWithoutAProductChangesNothing", false, nullptr, nullptr, true, true},
                      SyncNoPushCase{"OnForOneDevice", true, kSwitchProduct, "0a0b0c0d0e02", false, true},
                      SyncNoPushCase{"OffForOneDevice", false, nullptr, kLamp, false, true}),
    [](const ::testing::TestParamInfo<SyncNoPushCase>& info) { return info.param.name; });

TEST_F(SubDeviceCoreTest, CloudRequestsForASubDeviceAreAnsweredByIt)
{
    auto lamp = Add("ptp1", kLamp);
    // Gives the lamp the cloud identity that the requests below address.
    lamp->SetDeviceConnectInfo(kLampId, "0123456789abcdef0123456789abcdef");
    // Without a plug-in manager no plug-in takes the set: not answered as
    // applied.
    EXPECT_EQ(1, CloudSet(kLampId, Entry(1, "true")));
    EXPECT_EQ(0, Switched(lamp));
    Bytes as_text = Entry(3, "hall");
    // Overwrites the entry's index byte from 3 to 1 while keeping its text encoding, so it no
    // longer fits the switch's type.
    as_text[0] = 1;
    EXPECT_EQ(ZarniGatewayCore::kSetTypeMismatch, CloudSet(kLampId, as_text));
    EXPECT_EQ(1, CloudSet(kLampId + 1, Entry(1, "true")));

    // Reads carry the values the plug-in gave.
    ASSERT_EQ(0, lamp->DataPointUpdate(1, "false"));
    ZarniCore_Device read;
    read.deviceId = kLampId;
    EXPECT_EQ(0, core_->OnInterfaceDeviceDataPointGet(&read));
    EXPECT_FALSE(read.response.empty());
    ZarniCore_Device probe;
    probe.deviceId = kLampId;
    EXPECT_EQ(0, core_->OnInterfaceDeviceProbe(&probe));
    EXPECT_EQ(read.response, probe.response);
    ZarniCore_Device unknown;
    unknown.deviceId = kLampId + 1;
    EXPECT_EQ(1, core_->OnInterfaceDeviceDataPointGet(&unknown));

    ZarniCore_DeviceTicket ticket;
    core_->OnInterfaceDeviceTicketEvent(kLampId, E_DEVICE_TICKET_NEW, &ticket, nullptr);
    EXPECT_NE(0u, ticket.Value());

    // 0x00 0x03 0x0D 0x41 give 200001, kLampId, so the kick reaches the lamp rather than the
    // gateway.
    Bytes kick = {0x80, 0x00, 0x03, 0x0D, 0x41};
    ZarniCore_SysEvent event{5, static_cast<int>(kick.size()), kick.data()};
    core_->OnInterfaceDeviceSysEvent(&event);
    EXPECT_EQ(ZarniSubDevice::E_STATE_KICKED, lamp->GetSubDeviceState());
}

TEST_F(SubDeviceCoreTest, ActivationOfASubDeviceGivesItsIdentity)
{
    auto lamp = Add("ptp1", kLamp);
    core_->SetDeviceConnectInfo(kDeviceId, "key");
    unsigned char mac[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x01};
    const char key[] = "0123456789abcdef0123456789abcdef";
    // The MAC bytes are kLamp's, so the identity goes to the lamp.
    ZarniCore_DeviceActivateResult result{0, 6, mac, kLampId, 32, key};
    core_->OnInterfaceDeviceActivation(&result);
    EXPECT_EQ(kLampId, lamp->GetDeviceID());
    EXPECT_TRUE(lamp->IsActivated());
    EXPECT_EQ(kDeviceId, core_->GetDeviceID()) << "the gateway keeps its own";
}

// mode is the handling mode; code is the activation or online result; kept and activated are the
// expected outcomes.
struct NoDeviceCase {
    const char* name;
    int mode;
    bool at_activation;
    int code;
    bool kept;
    bool activated;
};

class NoDeviceTest : public SubDeviceCoreTest, public ::testing::WithParamInterface<NoDeviceCase> {};

TEST_P(NoDeviceTest, HandlingModeDecidesWhatBecomesOfTheDevice)
{
    const NoDeviceCase& c = GetParam();
    // Set before Add, so the mode is in force for this device from the start.
    core_->SetNoDeviceHandleMode(c.mode);
    auto lamp = Add("ptp1", kLamp);
    unsigned char mac[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x01};
    if (c.at_activation) {
        ZarniCore_DeviceActivateResult result{c.code, 6, mac, 0, 0, nullptr};
        core_->OnInterfaceDeviceActivation(&result);
    } else {
        lamp->SetDeviceConnectInfo(kLampId, "0123456789abcdef0123456789abcdef");
        core_->OnInterfaceDeviceOnline(c.code, kLampId);
    }
    // The test still holds the lamp pointer, so IsActivated stays readable after the core has
    // deleted it.
    EXPECT_EQ(c.kept, Find(kLamp) != nullptr);
    EXPECT_EQ(c.activated, lamp->IsActivated());
}

// Under mode 0, activation result 1 deletes the device while result 3 keeps it. Online result 1
// deletes it; the held copy still reads as activated. Online result 4 resets it in mode 1 and
// leaves it activated in mode 2. Online result 2 keeps it.
INSTANTIATE_TEST_SUITE_P(
    Modes, NoDeviceTest,
    ::testing::Values(NoDeviceCase{"UnknownAtActivationIsDeleted", 0, true, 1, false, false},
                      NoDeviceCase{"UnknownAtActivationIsKeptInModeOne", 1, true, 1, true, false},
                      NoDeviceCase{"OtherActivationFailureKeepsIt", 0, true, 3, true, false},
                      NoDeviceCase{"UnknownAtOnlineIsDeleted", 0, false, 1, false, true},
                      NoDeviceCase{"UnknownAtOnlineIsResetInModeOne", 1, false, 4, true, false},
                      NoDeviceCase{"UnknownAtOnlineIsLeftInModeTwo", 2, false, 4, true, true},
                      NoDeviceCase{"BusyAtOnlineKeepsIt", 0, false, 2, true, true}),
    [](const ::testing::TestParamInfo<NoDeviceCase>& info) { return info.param.name; });

TEST_F(SubDeviceCoreTest, DatapointChangesOfASubDeviceReachTheApplicationOneByOne)
{
    auto lamp = Add("ptp1", kLamp);
    std::vector<int> indexes = {1, 9, 1};
    // With the lamp first, index 9 is not in its template and is skipped, and index 1 is reported
    // twice, each time alone with no "+". The second call has a null first argument, so it is not
    // a sub-device change and adds nothing.
    core_->OnZarniEvent(2, lamp.get(), &indexes, nullptr);
    core_->OnZarniEvent(2, nullptr, &indexes, core_.get());
    const std::string one = std::string(kSwitchProduct) + "/" + kLamp + "/1";
    std::lock_guard<std::mutex> guard(app_.mutex);
    EXPECT_EQ((std::vector<std::string>{one, one}), app_.sub_updates);
}

TEST_F(SubDeviceCoreTest, ApplicationDatapointsNeedAKnownDeviceAndAPlugInManager)
{
    auto lamp = Add("ptp1", kLamp);
    unsigned char on = 1;
    ZarniCoreDataPointList list;
    list.Append(1, E_TYPE_BOOL, &on, 1);
    unsigned char mac[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x01};
    ZarniCore_Device device;
    device.mac = mac;
    device.macLength = 6;
    device.productId = kSwitchProduct;
    device.productIdLength = static_cast<int>(strlen(kSwitchProduct));
    // The lamp is known, but without a plug-in manager the set is refused and the value stays 0.
    EXPECT_EQ(ZARNI_ERR_PTP_NOT_READY, core_->SetZarniGatewaySubDeviceDatapoint(&device, list.Head()));
    EXPECT_EQ(0, Switched(lamp));
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, core_->SetZarniGatewaySubDeviceDatapoint(&device, nullptr));
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, core_->SetZarniGatewaySubDeviceDatapoint(nullptr, list.Head()));
    mac[5] = 0x09;
    // An unknown MAC returns 1 rather than ZARNI_ERR_PTP_NOT_READY, so the device lookup comes
    // before the plug-in check.
    EXPECT_EQ(1, core_->SetZarniGatewaySubDeviceDatapoint(&device, list.Head()));
}

TEST_F(SubDeviceCoreTest, ApplicationDocumentsAreTakenAsAPlugInsButBindNoPlugIn)
{
    // A truncated document and a devices field that is not an array are both refused.
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, core_->SetZarniGatewayPTPDevicesString("{\"devices\":"));
    EXPECT_EQ(ZARNI_ERR_BAD_ARGUMENT, core_->SetZarniGatewayPTPSyncString("{\"devices\":7}"));
    EXPECT_EQ(0, core_->SetZarniGatewayPTPDevicesString(
                     std::string(R"({"devices":[{"product_id":")") + kSwitchProduct + R"(","mac":")" + kLamp + R"("}]})"));
    auto lamp = Find(kLamp);
    ASSERT_TRUE(lamp);
    // A device from the application's document belongs to no plug-in, so its plug-in id is empty.
    EXPECT_EQ("", lamp->GetSubDevicePTPId());
    ZarniEventCenter::GetInstance()->PublishEvent(1, const_cast<char*>(kSwitchProduct),
                                                  const_cast<char*>(kSwitchTemplate), const_cast<char*>(kLamp));
    EXPECT_EQ(0, core_->SetZarniGatewayPTPSyncString(std::string(R"({"devices":[{"product_id":")") + kSwitchProduct +
                                                     R"(","mac":")" + kLamp +
                                                     R"(","datapoints":[{"index":1,"value":true}]}]})"));
    EXPECT_EQ(1, Switched(lamp));
}

TEST_F(SubDeviceCoreTest, RetriesSkipADeviceDeletedMeanwhile)
{
    auto lamp = Add("ptp1", kLamp);
    auto fan = Add("ptp1", kFan);
    // The fan's retry is due at 300 ms and the lamp's at 10 ms. Waiting for the lamp's retry shows
    // the queue is running before the fan is deleted.
    core_->PostSubDeviceMessage(ZarniGatewayCore::kMsgSubDeviceActivateAgain, fan, 300);
    core_->PostSubDeviceMessage(ZarniGatewayCore::kMsgSubDeviceActivateAgain, lamp, 10);
    const std::string lamp_retry = lamp->toString() + " SubDevice active try again!";
    ASSERT_TRUE(WaitUntil([&] { return CapturedLog::AnyContains(lamp_retry); }));
    const std::string fan_retry = fan->toString() + " SubDevice active try again!";
    core_->OnPTPNotifyDeviceLeft("ptp1", kSwitchProduct, kFan);
    // Drops the test's last reference. The retry message alone must not revive the device; its
    // toString was captured beforehand.
    fan.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_FALSE(CapturedLog::AnyContains(fan_retry));
}

struct RelayCase {
    const char* topic;
    int outer_type;
    // inner_length is -1 for the request's own six bytes; 200 reaches past the frame.
    int inner_length;  // -1: the payload's own
    const char* logged;
};

// Relayed requests are checked before they are served: another device's
// topic, an unknown first level and an inner length past the frame are
// dropped; a served one is answered to the cloud.
TEST_F(GatewayCoreTest, RelayedRequestsAreCheckedBeforeTheyAreServed)
{
    BeOnline();
    const std::string own = "$q/" + std::to_string(kDeviceId);
    const std::string other = "$q/" + std::to_string(kDeviceId + 1);
    const std::string unknown = "$qq/" + std::to_string(kDeviceId);
    // In order: another device's topic, an unknown first level, an inner length past the frame,
    // and a payload type that differs from the topic's. Only the last one is served and answered
    // to the cloud.
    const RelayCase cases[] = {
        {other.c_str(), 26, -1, "ZarniGatewayCore::OnInterfaceDeviceRecvUnknownTopic NOT for the GATEWAY"},
        {unknown.c_str(), 26, -1, "ZarniGatewayCore get unknown topic type $qq/100001"},
        {own.c_str(), 26, 200, "Topic 26 payload len 200 is invalid"},
        {own.c_str(), 27, -1, "ZarniGatewayCore get topic type 26 not match topic payload type 27"},
        {own.c_str(), 26, -1, "PublishTopicToCloud send data len:"},
    };
    const unsigned char request[] = {0, 0, 0, 9, 0, 1};
    for (const RelayCase& c : cases) {
        CapturedLog::Clear();
        XByteBuf frame;
        // The frame holds 33, then the inner length as 16 bits, then the request.
        frame.WriteInt16(33);
        frame.WriteInt16(static_cast<int16_t>(c.inner_length < 0 ? sizeof request : c.inner_length));
        frame.WriteBytes(request, sizeof request);
        core_->OnInterfaceDeviceRecvUnknownTopic(c.topic, c.outer_type, frame.BufferPtr(), frame.BufferLen());
        EXPECT_TRUE(CapturedLog::AnyContains(c.logged)) << c.topic << " " << c.logged;
        const bool served = CapturedLog::AnyContains("recv subdevice payload E_GW_PAYLOAD_DEVICES_GET");
        // The topic comparison is a pointer comparison, which holds because the case stores
        // own.c_str() itself.
        EXPECT_EQ(c.topic == own && c.inner_length < 0, served) << c.topic << " " << c.logged;
    }
}

} // namespace
