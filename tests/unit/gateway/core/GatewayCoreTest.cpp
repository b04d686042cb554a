/*
 * Drives ZarniGatewayCore through the callbacks it receives from the cloud client, the event
 * center, plug-ins and the ticket flow. Results are checked through four outlets: the application
 * callback, an event-2 listener, the captured log, and gateway properties stored in a temporary
 * database. Each test gets a fresh database directory and a core initialised with one product, MAC
 * and token. The cloud address points at an unused port, so nothing reaches a broker. Teardown
 * destroys the core first and then frees the database and MQTT manager singletons.
 */
#include <chrono>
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
#include "Property.h"
#include "TempDir.h"
#include "XByteBuf.h"
#include "XDeviceDataPoint.h"
#include "ZarniCoreDataPointList.h"
#include "ZarniCore_Utils.h"
#include "ZarniEventCenter.h"
#include "ZarniEventListener.h"
#include "ZarniGatewayCore.h"
#include "ZarniMQTTClientManager.h"
#include "ZarniMessageCenter.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Product id the core is initialised with; template events for any other id are ignored.
constexpr char kProduct[] = "1603a2c0b8a0f0e91603a2c0b8a0f001";
constexpr char kMac[] = "A1B2C3D4E5F6";
// Three datapoints at indexes 1 to 3; the tests treat index 1 as the QR switch, index 2 as a byte
// value and index 3 as text.
constexpr char kTemplate[] =
    R"([{"index":1,"type":1,"name":"$1002"},{"index":2,"type":2,"name":"AlarmMode"},)"
    R"({"index":3,"type":6,"name":"AlarmText"}])";
constexpr int kDeviceId = 100001;

// The application as the core reports to it.
class RecordingApp : public IZarniGatewayCallback {
public:
    // Flattens the linked list into its indexes, in list order.
    void OnGatewayDatapointUpdate(const _tagZarniCore_DataPoint* points) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (const _tagZarniCore_DataPoint* point = points; point; point = point->next) {
            updated.push_back(point->index);
        }
    }
    void OnGatewaySubDeviceDatapointUpdate(const std::string&, const unsigned char*, int,
                                           const _tagZarniCore_DataPoint*) override
    {
    }
    void OnGatewayOptEvent(int kind) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        opt_events.push_back(kind);
    }
    void OnGatewaySubDeviceSyncNoPushGet(const char*, const char*) override {}
    void OnGatewayEvent(int code, const char* text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.emplace_back(code, text ? text : "");
    }

    // Guards the vectors because the plug-in operation event arrives asynchronously and is polled
    // with WaitUntil.
    std::mutex mutex;
    std::vector<int> updated;
    std::vector<int> opt_events;
    std::vector<std::pair<int, std::string>> events;
};

// Event 2 as the automation links hear it.
class DataPointEvents : public IZarniEventListenerCallback {
public:
    // Registers with the singleton event center for event 2 only; the destructor hands the
    // listener back.
    DataPointEvents()
    {
        listener_ = ZarniEventCenter::GetInstance()->QueryZarniEventListener();
        listener_->SetListenerCallback(this);
        listener_->SubscribeEvent(2);
    }
    ~DataPointEvents() override { ZarniEventCenter::GetInstance()->FreeZarniEventListener(listener_); }
    void OnZarniEvent(int event, void* p1, void* p2, void*) override
    {
        // Only notifications with no first argument and a vector of indexes as the second are
        // recorded.
        if (event == 2 && !p1 && p2) {
            indexes.push_back(*static_cast<std::vector<int>*>(p2));
        }
    }
    std::vector<std::vector<int>> indexes;

private:
    ZarniEventListener* listener_;
};

// Polls every 10 ms. One last check after the deadline lets a condition met during the final sleep
// still count.
bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 5000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class GatewayCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::Clear();
        Property* property = Property::GetInstance();
        // The database goes into this test's own temporary directory. Every property here is set
        // before the schema and the core are created.
        property->SetProperty("db.path", dir_.path());
        property->SetProperty("gateway.downtemplate", 0);
        // Nothing listens there: the cloud client is made, never connected.
        property->SetProperty("cm.host", "127.0.0.1");
        property->SetProperty("cm.port", 1);
        DatabaseSchema::InitCoreDBAndTables();
        core_ = std::make_unique<ZarniGatewayCore>();
        core_->InitGateway(kProduct, "7e6ed9231a409e916bb80e5bab4f70b6", kMac, "SN1", "", "", "token");
        core_->SetZarniGatewayCallback(&app_);
    }

    void TearDown() override
    {
        // The core is destroyed while the database singleton still exists. The singletons are
        // freed afterwards so the next test starts from new instances.
        core_.reset();
        CoreDatabase::FreeInstance();
        ZarniMQTTClientManager::FreeInstance();
        Property::GetInstance()->SetProperty("db.path", "");
    }

    // Event 1 carries the product id and the template JSON; the casts only satisfy the non-const
    // parameters.
    void LoadTemplate() { core_->OnZarniEvent(1, const_cast<char*>(kProduct), const_cast<char*>(kTemplate), nullptr); }

    void BeOnline()
    {
        // Gives the core a device id and key, then its datapoints.
        core_->SetDeviceConnectInfo(kDeviceId, "0123456789abcdef0123456789abcdef");
        LoadTemplate();
    }

    // The template's V2 entry of one datapoint after setting its value.
    Bytes Entry(int index, const char* value)
    {
        XDeviceDataPoint set;
        Json::Value document;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // Parses the same template into a separate set, so the entry is encoded with the indexes
        // and types the core knows. The length drops the terminating NUL.
        reader->parse(kTemplate, kTemplate + sizeof(kTemplate) - 1, &document, nullptr);
        set.ReadFromJson(document);
        set.GetDataPointByDPIndex(index)->SetValue(value);
        XByteBuf out;
        // Encodes only the entry for this index, not the whole set.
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
    // A template for another product leaves the set empty, and malformed JSON for the gateway's
    // own product is only logged.
    core_->OnZarniEvent(1, const_cast<char*>("other-product"), const_cast<char*>(kTemplate), nullptr);
    EXPECT_EQ(0, core_->GetDeviceDataPoint().GetDataPointCount());
    core_->OnZarniEvent(1, const_cast<char*>(kProduct), const_cast<char*>("[{"), nullptr);
    EXPECT_TRUE(CapturedLog::AnyContains("got invalid datapoint info"));
    LoadTemplate();
    EXPECT_EQ(3, core_->GetDeviceDataPoint().GetDataPointCount());
    std::lock_guard<std::mutex> guard(app_.mutex);
    ASSERT_FALSE(app_.events.empty());
    // Loading the template announces event 8 with the MAC text.
    EXPECT_EQ(8, app_.events.back().first);
    EXPECT_EQ(kMac, app_.events.back().second);
}

// One cloud set payload: prefix bytes, then optionally a real entry. It also holds the expected
// return value, whether the app saw an update, and a log line to look for.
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
    if (c.entry_index) {
        // Index 3 is text and gets "hall"; the other indexes get "1".
        Bytes entry = Entry(c.entry_index, c.entry_index == 3 ? "hall" : "1");
        payload.insert(payload.end(), entry.begin(), entry.end());
    }
    EXPECT_EQ(c.result, core_->OnInterfaceDeviceDataPointSet(kDeviceId, payload.data(), static_cast<int>(payload.size())));
    std::lock_guard<std::mutex> guard(app_.mutex);
    // An applied set reaches the app as exactly one update, for the entry's index.
    EXPECT_EQ(c.applied, !app_.updated.empty());
    if (c.applied) {
        EXPECT_EQ(std::vector<int>{c.entry_index}, app_.updated);
    }
    if (c.log) {
        EXPECT_TRUE(CapturedLog::AnyContains(c.log)) << c.log;
    }
}

// Flag 0x00 returns 0 without applying anything, 0x40 returns 1 with a format log, and 0x60
// applies the entry. 0xE0 reads a two-byte big-endian name length and the name before the entries.
// A length of 64 with only one byte of name returns 1, as does an unknown index.
INSTANTIATE_TEST_SUITE_P(
    Flags, CloudSetTest,
    ::testing::Values(CloudSetCase{"NoDataPoints", {0x00}, 2, 0, false, nullptr},
                      CloudSetCase{"OtherFormat", {0x40}, 2, 1, false, "DataPoint format not supported!"},
                      CloudSetCase{"TemplateEncoding", {0x60}, 2, 0, true, nullptr},
                      CloudSetCase{"Text", {0x60}, 3, 0, true, nullptr},
                      CloudSetCase{"NameFirst", {0xE0, 0x00, 0x02, 'a', 'b'}, 2, 0, true, "set device name ab"},
                      CloudSetCase{"NameLongerThanPayload", {0xE0, 0x00, 0x40, 'a'}, 0, 1, false, nullptr},
                      CloudSetCase{"UnknownIndex", {0x60, 0x09, 0x00, 0x01, 0x01}, 0, 1, false, nullptr}),
    [](const ::testing::TestParamInfo<CloudSetCase>& info) { return info.param.name; });

TEST_F(GatewayCoreTest, SetsForAnotherDeviceAreNotTakenAsTheGateways)
{
    BeOnline();
    Bytes payload = {0x60};
    Bytes entry = Entry(2, "1");
    payload.insert(payload.end(), entry.begin(), entry.end());
    // A set addressed to another id returns 1, and the gateway's index 2 keeps 0.
    EXPECT_EQ(1, core_->OnInterfaceDeviceDataPointSet(kDeviceId + 1, payload.data(), static_cast<int>(payload.size())));
    EXPECT_EQ(0, core_->GetDeviceDataPoint().GetDataPointByDPIndex(2)->GetByteValue());
}

TEST_F(GatewayCoreTest, ApplicationDataPointsAnnounceEveryChangedIndex)
{
    BeOnline();
    DataPointEvents events;
    unsigned char mode = 2;
    ZarniCoreDataPointList list;
    list.Append(2, E_TYPE_BYTE, &mode, 1);
    list.Append(3, E_TYPE_STRING, "away", 4);
    // One announcement carries both changed indexes, in list order.
    EXPECT_EQ(0, core_->SetZarniGatewayDatapoint(list.Head(), false, 0));
    ASSERT_EQ(1u, events.indexes.size());
    EXPECT_EQ((std::vector<int>{2, 3}), events.indexes[0]);
    EXPECT_EQ(2, core_->GetDeviceDataPoint().GetDataPointByDPIndex(2)->GetByteValue());
    // A null list returns -1.
    EXPECT_EQ(-1, core_->SetZarniGatewayDatapoint(nullptr, false, 0));
}

TEST_F(GatewayCoreTest, ReadsAndProbesAnswerTheGatewayOnly)
{
    core_->SetDeviceConnectInfo(kDeviceId, "key");
    ZarniCore_Device device;
    device.deviceId = kDeviceId;
    // Before the template is loaded, a probe gives 3 and a read gives 1.
    EXPECT_EQ(3, core_->OnInterfaceDeviceProbe(&device)) << "no datapoints yet";
    EXPECT_EQ(1, core_->OnInterfaceDeviceDataPointGet(&device));
    LoadTemplate();
    EXPECT_EQ(0, core_->OnInterfaceDeviceDataPointGet(&device));
    XByteBuf expected;
    core_->GetDeviceDataPoint().DeviceDataPointV2(expected);
    // A read's response is the V2 encoding of the whole datapoint set.
    EXPECT_EQ(Bytes(expected.BufferPtr(), expected.BufferPtr() + expected.BufferLen()), device.response);
    device.response.clear();
    EXPECT_EQ(0, core_->OnInterfaceDeviceProbe(&device));
    EXPECT_FALSE(device.response.empty());
    device.deviceId = kDeviceId + 1;
    // Reads for another device id return 1.
    EXPECT_EQ(1, core_->OnInterfaceDeviceDataPointGet(&device));
}

// Fields in order: code, MAC length, MAC, id, key length, key. The pointers borrow from mac and
// key, which must outlive the result.
ZarniCore_DeviceActivateResult Activation(int code, const Bytes& mac, int id, const std::string& key)
{
    return ZarniCore_DeviceActivateResult{code, static_cast<uint16_t>(mac.size()), mac.data(), id,
                                          static_cast<uint16_t>(key.size()), key.c_str()};
}

TEST_F(GatewayCoreTest, ActivationOfTheGatewayStoresItsIdentityAndKeepsTheFirstDate)
{
    Bytes mac = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    Bytes other = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const std::string other_key = "otherkey";
    const std::string key = "0123456789abcdef0123456789abcdef";
    // A MAC other than the gateway's is ignored and nothing is stored.
    auto result = Activation(0, other, 7, other_key);
    core_->OnInterfaceDeviceActivation(&result);
    EXPECT_EQ("<none>", GatewayValue("device.id"));

    result = Activation(0, mac, kDeviceId, key);
    core_->OnInterfaceDeviceActivation(&result);
    EXPECT_EQ(kDeviceId, core_->GetDeviceID());
    EXPECT_EQ(std::to_string(kDeviceId), GatewayValue("device.id"));
    EXPECT_EQ("0123456789abcdef0123456789abcdef", GatewayValue("device.key"));
    // The stored MAC is the text form, matching the bytes A1 B2 C3 D4 E5 F6.
    EXPECT_EQ(kMac, GatewayValue("device.mac"));
    EXPECT_EQ(kProduct, GatewayValue("device.product.id"));
    const std::string first_date = GatewayValue("device.activation.date");
    CoreDatabase::GetInstance()->SetGatewayProperty("device.last.reset.date", "before");

    // Activating again keeps the first activation date but rewrites the last reset date.
    core_->OnInterfaceDeviceActivation(&result);
    EXPECT_EQ(first_date, GatewayValue("device.activation.date"));
    EXPECT_NE("before", GatewayValue("device.last.reset.date"));
    // The key must not appear in any log line.
    EXPECT_FALSE(CapturedLog::AnyContains("0123456789abcdef0123456789abcdef")) << "device key in the log";
}

TEST_F(GatewayCoreTest, UnknownIdentifierAtOnlineClearsTheStoredIdentity)
{
    // A long retry period keeps activation retries out of this test.
    core_->SetActivationRetryMs(60000);
    CoreDatabase::GetInstance()->SetGatewayProperty("device.id", kDeviceId);
    CoreDatabase::GetInstance()->SetGatewayProperty("device.key", "key");
    core_->SetDeviceConnectInfo(kDeviceId, "key");
    // Result 4 for the gateway's own id clears the in-memory id, stores id 0, and empties the key
    // and the activation date.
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
    // A success for another id leaves the state unchanged.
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
    // With 100 ms retries, one chain logs about ten times a second. The bounds of 3 to 13 rule out
    // both no retries and two chains.
    core_->SetActivationRetryMs(100);
    const std::string again = "ZarniGatewayCore not activated, activate device again...";
    core_->OnMQTTServerConnect();
    // A second connection does not start a second chain of retries.
    core_->OnMQTTServerConnect();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_GE(CapturedLog::Count(again), 3);
    // Two chains would retry about twenty times in that second.
    EXPECT_LE(CapturedLog::Count(again), 13) << "one retry per period";
    // Once an id exists the retries stop. After 200 ms for a pending retry to finish, the count
    // must stay the same for another 300 ms.
    core_->SetDeviceConnectInfo(kDeviceId, "key");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int settled = CapturedLog::Count(again);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(settled, CapturedLog::Count(again));
}

// Ten bytes: big-endian year, month, day, a fixed 3, the hour, 4, 5, and a big-endian 60 that the
// test expects at the end of the time string.
Bytes CloudTime(int year, int month, int day, int hour)
{
    return Bytes{static_cast<unsigned char>(year >> 8), static_cast<unsigned char>(year), static_cast<unsigned char>(month),
                 static_cast<unsigned char>(day), 3, static_cast<unsigned char>(hour), 4, 5, 0x00, 0x3C};
}

TEST_F(GatewayCoreTest, CloudTimeOfTheSameHourIsMarkedNotChanged)
{
    int month = 0, day = 0, hour = 0, minute = 0;
    // Uses the current month, day and hour so that the first time lies in the present hour.
    ZarniCore_Utils::GetCurrentHourAndMin(month, day, hour, minute);
    Bytes same = CloudTime(2026, month, day, hour);
    ZarniCore_SysEvent event{4, static_cast<int>(same.size()), same.data()};
    core_->OnInterfaceDeviceSysEvent(&event);
    Bytes other = CloudTime(2031, 1 + month % 12, 1, (hour + 1) % 24);
    event = ZarniCore_SysEvent{4, static_cast<int>(other.size()), other.data()};
    core_->OnInterfaceDeviceSysEvent(&event);
    // Five bytes are too short and produce no event.
    Bytes short_time(other.begin(), other.begin() + 5);
    event = ZarniCore_SysEvent{4, static_cast<int>(short_time.size()), short_time.data()};
    core_->OnInterfaceDeviceSysEvent(&event);

    std::lock_guard<std::mutex> guard(app_.mutex);
    ASSERT_EQ(2u, app_.events.size());
    EXPECT_EQ(5, app_.events[0].first);
    // A time in the current hour gets the "NC|" prefix. A different one starts with the date and
    // becomes the core's current server time string.
    EXPECT_EQ(0u, app_.events[0].second.rfind("NC|2026-", 0)) << app_.events[0].second;
    EXPECT_EQ(0u, app_.events[1].second.rfind("2031-", 0)) << app_.events[1].second;
    EXPECT_EQ("|60", app_.events[1].second.substr(app_.events[1].second.size() - 3));
    EXPECT_EQ(app_.events[1].second, core_->GetCurServerTimeString());
}

// Scene payload layout, as in the "Two" case: a two-byte big-endian count, then for each entry
// four bytes, a two-byte id length, the id and one more byte.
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

// A count larger than the entries present stops after the last whole entry without an error. An id
// length of 99, or of 5 with one byte left, is reported as an error and logs no scene.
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
    // 0x80 followed by the big-endian id 0x000186A1, which is 100001.
    Bytes kick = {0x80, 0x00, 0x01, 0x86, 0xA1};
    ZarniCore_SysEvent event{5, static_cast<int>(kick.size()), kick.data()};
    core_->OnInterfaceDeviceSysEvent(&event);
    EXPECT_TRUE(CapturedLog::Contains("CLOUD SYS EVENT KICK_OFF deviceid:100001"));
    // Without the four id bytes nothing is logged.
    Bytes cut = {0x80, 0x00};
    event = ZarniCore_SysEvent{5, static_cast<int>(cut.size()), cut.data()};
    core_->OnInterfaceDeviceSysEvent(&event);
    EXPECT_EQ(1, CapturedLog::CountContaining("KICK_OFF"));
}

TEST_F(GatewayCoreTest, PlugInOperationEventsUpToFourReachTheApplication)
{
    // Event 7 is dropped and event 3 is delivered; the extra 100 ms gives a late 7 time to show
    // up.
    core_->OnPTPNotifyOptEvent(7, nullptr);
    core_->OnPTPNotifyOptEvent(3, nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(app_.mutex);
        return !app_.opt_events.empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> guard(app_.mutex);
    EXPECT_EQ(std::vector<int>{3}, app_.opt_events);
}

TEST_F(GatewayCoreTest, SubDeviceDataPointsAreNotTakenByTheCore)
{
    // Sub-device datapoints are refused with -105.
    EXPECT_EQ(-105, core_->SetZarniGatewaySubDeviceDatapoint(nullptr, nullptr));
}

} // namespace

namespace {

// Builds a plug-in record for one product and MAC, with datapoints marked present.
PTPDeviceRecord Report(const std::string& product, const std::string& mac, std::vector<PTPDataPointUpdate> points)
{
    PTPDeviceRecord record;
    record.product_id = product;
    record.mac = mac;
    record.has_datapoints = true;
    record.datapoints = std::move(points);
    return record;
}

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
    // The lower-case MAC still matches the gateway; the record for another MAC is ignored.
    core_->OnPTPNotifyDeviceSync("ptp1", {Report(kProduct, "a1b2c3d4e5f6", {Point(2, "2"), Point(9, "1")}),
                                          Report(kProduct, "000000000001", {Point(2, "1")})});
    EXPECT_EQ(2, core_->GetDeviceDataPoint().GetDataPointByDPIndex(2)->GetByteValue());
    // Index 9 is unknown and is only logged; the announcement holds index 2 alone.
    EXPECT_TRUE(CapturedLog::Contains("Gateway DataPoint Update CAN NOT find datapoint 9"));
    ASSERT_EQ(1u, events.indexes.size());
    EXPECT_EQ(std::vector<int>{2}, events.indexes[0]);
}

TEST_F(GatewayCoreTest, QrCodeSwitchReportedByAPlugInIsStored)
{
    BeOnline();
    // Index 1 set to "true" is stored as qr.onoff 1, both in the property store and in the core
    // database.
    core_->OnPTPNotifyDeviceSync("ptp1", {Report(kProduct, kMac, {Point(1, "true")})});
    int on = 0;
    Property::GetInstance()->GetProperty("qr.onoff", on, 0);
    EXPECT_EQ(1, on);
    CoreDatabase::GetInstance()->GetCoreProperty("qr.onoff", on, 0);
    EXPECT_EQ(1, on);
}

} // namespace

namespace {

TEST_F(GatewayCoreTest, TicketsOutliveARestartUntilUsed)
{
    ZarniCore_DeviceTicket issued;
    core_->OnDeviceTicketEvent(E_DEVICE_TICKET_NEW, &issued, nullptr);
    ASSERT_NE(0u, issued.Value());
    // Only the core is rebuilt; the database singleton stays, so the issued ticket must come back
    // from storage.
    core_.reset();
    core_ = std::make_unique<ZarniGatewayCore>();
    core_->InitGateway(kProduct, "7e6ed9231a409e916bb80e5bab4f70b6", kMac, "SN1", "", "", "token");

    ZarniCore_DeviceTicket check;
    check.SetValue(issued.Value());
    core_->OnDeviceTicketEvent(E_DEVICE_TICKET_VERIFY, &check, nullptr);
    // A verified ticket returns 1, is removed from the database, and fails a second time with 0.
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
