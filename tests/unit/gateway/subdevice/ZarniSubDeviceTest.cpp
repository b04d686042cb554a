/*
 * Drives one sub-device through its datapoint, session, ticket and cloud paths against a recording
 * host and a temporary device database, then checks what reached the plug-in, what was published
 * to apps and what the device now holds. SubDeviceTest builds the device through the manager and
 * hands it the product template in SetUp, so its tests start with three datapoints.
 * BeforeTemplateTest and SubDeviceTemplateTest build a device directly and decide when the
 * template arrives. Payloads are built byte by byte with Entry, SetPayload and Request, and
 * answers are unwrapped with LastAnswer. Templates go out through the process-wide event center,
 * carrying product and MAC.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DatabaseSchema.h"
#include "RecordingSubDeviceHost.h"
#include "SqlStatement.h"
#include "TempDir.h"
#include "XByteBuf.h"
#include "ZarniCore_Utils.h"
#include "ZarniEventCenter.h"
#include "ZarniIdentifiers.h"
#include "ZarniSubDevice.h"
#include "ZarniSubDeviceManager.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Product and MAC name the device in template events and in the database.
const char* const kProduct = "switch-product-1";
const char* const kMac = "A1B2C3D4E5F6";
// The template lists power at index 1, level at index 2 and label at index 3; every test below
// addresses these indexes.
const char* const kTemplate = R"([{"index":1,"type":1,"name":"power"},{"index":2,"type":4,"name":"level"},)"
                              R"({"index":3,"type":6,"name":"label"}])";
// App identifier for local sessions; SameAppGetsTheSameSessionAndClosingDropsIt shows that the
// shorter "short" is refused while this one is accepted.
const std::string kApp = "APPSESS1";

// Encodes one datapoint entry. Byte 0 is the index. Byte 1 has the nibble the tests vary to
// announce a value's kind in its high half, and bits 8 to 11 of the value length in its low half.
// Byte 2 is the low length byte, followed by the value. For example, Entry(2, 3, {0, 0, 0, 7})
// gives {2, 0x30, 4, 0, 0, 0, 7}.
Bytes Entry(int index, int nibble, const Bytes& value)
{
    Bytes entry = {static_cast<unsigned char>(index),
                   static_cast<unsigned char>((nibble << 4) | (value.size() >> 8)),
                   static_cast<unsigned char>(value.size() & 0xFF)};
    entry.insert(entry.end(), value.begin(), value.end());
    return entry;
}

// kLevelAsText sends index 2 with the nibble kLabel uses for text, which the level datapoint does
// not accept; index 9 is absent from the template.
const Bytes kBoolOn = Entry(1, 11, {1});
const Bytes kLevel7 = Entry(2, 3, {0, 0, 0, 7});
const Bytes kLevelAsText = Entry(2, 9, {'7'});
const Bytes kUnknownIndex = Entry(9, 11, {1});
const Bytes kLabel = Entry(3, 9, {'h', 'i'});

// A set payload is a leading 0x60 byte followed by the entries back to back; entry boundaries come
// only from each entry's own length bytes.
Bytes SetPayload(const std::vector<Bytes>& entries)
{
    Bytes payload = {0x60};
    for (const Bytes& entry : entries) {
        payload.insert(payload.end(), entry.begin(), entry.end());
    }
    return payload;
}

// A (4 bytes) and M (2 bytes) before a session request's own payload.
Bytes Request(const Bytes& body)
{
    // These six bytes come back at the start of every session answer, which is how LocalSetTest
    // and the probe test recognise them.
    Bytes request = {0, 0, 0, 42, 0, 9};
    request.insert(request.end(), body.begin(), body.end());
    return request;
}

// Each test gets a fresh directory, database, host and manager. Members are destroyed in reverse
// order, so device_ is released before the manager, the host and the directory.
class SubDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tables are created in the temporary directory before the manager opens the database
        // file inside it.
        ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kDevice, dir_.path()));
        manager_ = std::make_unique<ZarniSubDeviceManager>(&host_);
        ASSERT_EQ(0, manager_->OpenDeviceDB(dir_.File("device.db")));
        // The device is added while the host reports offline; online is then set back, so tests
        // start with the host online.
        host_.online = false;
        ASSERT_EQ(0, manager_->AddSubDevice(kProduct, kMac, 1, &device_, false));
        host_.online = true;
        // Publishing the template is what gives the device its datapoints; the assert confirms all
        // three were taken.
        ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_PRODUCT_DATAPOINTS, const_cast<char*>(kProduct),
                                                      const_cast<char*>(kTemplate), const_cast<char*>(kMac));
        ASSERT_EQ(3, device_->GetDataPointCount());
    }

    // Returns the device's own result code for one set payload built from the given entries.
    int Apply(const std::vector<Bytes>& entries)
    {
        Bytes payload = SetPayload(entries);
        return device_->OnRecvDeviceDataPoint(payload.data(), static_cast<int>(payload.size()));
    }

    // Every datapoint's value as the plug-in gives it: false, 0 and "".
    void GiveAllValues()
    {
        // Receives the index found by name; its value is not checked here.
        int index = 0;
        // Reads answer only values supplied during this run, so tests that read all three
        // datapoints call this first.
        ASSERT_EQ(0, device_->DataPointUpdate(1, "false"));
        ASSERT_EQ(0, device_->DataPointUpdateWithName("level", "0", index));
        ASSERT_EQ(0, device_->DataPointUpdate(3, ""));
    }

    int Value(int index)
    {
        // Works on a copy of the datapoints. Precondition: index names a datapoint the template
        // defined. Booleans are read as a byte, so Value(1) gives 1 or 0.
        XDeviceDataPoint points = device_->CopyDataPoints();
        const XDataPoint* point = points.GetDataPointByDPIndex(index);
        return point->GetType() == E_TYPE_BOOL ? point->GetByteValue() : point->GetINT32Value();
    }

    std::string OpenSession()
    {
        // Opens or reuses the session for kApp and records the app with the host. The returned hex
        // id is the session name OnRecvLocalSessionMessage expects.
        std::shared_ptr<ZarniSubDeviceLocalSession> session;
        EXPECT_EQ(0, device_->QuerySessionInfo(kApp, session));
        host_.apps.insert(kApp);
        return session->GetSubSessionHex();
    }

    // The answer payload inside the last wrapper published to the app.
    Bytes LastAnswer(int& type)
    {
        // Holds the host's mutex while the published list is read. Only the last wrapper is
        // examined, and with nothing published the result is empty.
        std::lock_guard<std::mutex> guard(host_.mutex);
        if (host_.published.empty()) {
            return Bytes();
        }
        const Bytes& wrapper = host_.published.back().payload;
        XByteBuf in(static_cast<int>(wrapper.size()), wrapper.data(), nullptr);
        in.Rewind();
        // Wrapper layout: result type, a 16-bit field, a length-prefixed UTF string, another
        // 16-bit field, the answer type, the answer length, then the answer bytes. The skipped
        // fields are read only to move the cursor.
        EXPECT_EQ(ZarniSubDevice::kOperationResultType, in.ReadUInt16());
        in.ReadUInt16();
        in.ReadUTFByteLen();
        in.ReadUInt16();
        type = in.ReadUInt16();
        int length = in.ReadUInt16();
        const unsigned char* answer = in.ReadBytes(length);
        EXPECT_FALSE(in.HasError());
        // A failed read yields null, which becomes an empty answer.
        return answer ? Bytes(answer, answer + length) : Bytes();
    }

    TempDir dir_;
    RecordingSubDeviceHost host_;
    std::unique_ptr<ZarniSubDeviceManager> manager_;
    ZarniSubDeviceManager::DevicePtr device_;
};

// Indexes 1 and 2 both pass, so the plug-in gets one set of two datapoints and the device then
// reports power 1 and level 7.
TEST_F(SubDeviceTest, WholeSetGoesToThePluginAndIntoTheDevice)
{
    EXPECT_EQ(0, Apply({kBoolOn, kLevel7}));
    ASSERT_EQ(1u, host_.pluginSets.size());
    EXPECT_EQ(2, host_.pluginSets[0].GetDataPointCount());
    EXPECT_EQ(1, Value(1));
    EXPECT_EQ(7, Value(2));
}

// Text sent for the integer level fails the whole set: the plug-in gets nothing, and power, though
// valid, stays 0.
TEST_F(SubDeviceTest, MismatchedTypeAnywhereAppliesNothing)
{
    EXPECT_EQ(ZARNI_ERR_DATA_TYPE_INVALID, Apply({kBoolOn, kLevelAsText}));
    EXPECT_TRUE(host_.pluginSets.empty());
    EXPECT_EQ(0, Value(1));
}

// Index 9 is not in the template, so parsing stops there. kLabel after it never reaches the
// plug-in, while the two entries before it do.
TEST_F(SubDeviceTest, UnknownIndexEndsTheSetAfterTheEntriesBeforeIt)
{
    EXPECT_EQ(0, Apply({kBoolOn, kLevel7, kUnknownIndex, kLabel}));
    ASSERT_EQ(1u, host_.pluginSets.size());
    EXPECT_EQ(2, host_.pluginSets[0].GetDataPointCount());
}

// The plug-in's nonzero result becomes the set's result, and the device keeps its old value even
// though the plug-in saw the set.
TEST_F(SubDeviceTest, RefusedByThePluginLeavesTheValues)
{
    host_.pluginResult = -138;
    EXPECT_EQ(-138, Apply({kBoolOn}));
    EXPECT_EQ(1u, host_.pluginSets.size());
    EXPECT_EQ(0, Value(1));
}

TEST_F(SubDeviceTest, ShortOrCutEntriesAreSafe)
{
    // Worked lengths: the third payload announces 4 value bytes and carries 2. In the fourth, low
    // nibble 0xF and byte 0xFF announce 0xFFF = 4095 bytes with one present.
    const std::vector<Bytes> hostile = {
        {0x60, 1},                         // index without its flag
        {0x60, 1, 0xB0},                   // half a flag
        {0x60, 2, 0x30, 4, 0, 0},          // value cut short
        {0x60, 3, 0x9F, 0xFF, 'a'},        // text longer than the payload
        {0xE0, 0xFF, 0xFF, 'n'},           // name longer than the payload
    };
    // Each malformed payload is answered with 0 and sends nothing to the plug-in; a null buffer of
    // length zero is also accepted without effect.
    for (const Bytes& payload : hostile) {
        EXPECT_EQ(0, device_->OnRecvDeviceDataPoint(payload.data(), static_cast<int>(payload.size())));
    }
    EXPECT_TRUE(host_.pluginSets.empty());
    EXPECT_EQ(0, device_->OnRecvDeviceDataPoint(nullptr, 0));
}

// A device whose template has not come yet, with an app session open.
class BeforeTemplateTest : public ::testing::Test {
protected:
    void GiveTemplate()
    {
        ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_PRODUCT_DATAPOINTS, const_cast<char*>(kProduct),
                                                      const_cast<char*>(kTemplate), const_cast<char*>(kMac));
    }

    const XDataPoint* Point(int index)
    {
        // The copy is kept in a member so the returned pointer stays valid until the next Point
        // call.
        copy_ = device_.CopyDataPoints();
        return copy_.GetDataPointByDPIndex(index);
    }

    RecordingSubDeviceHost host_;
    // Built directly, without a manager or database; it has no datapoints until GiveTemplate is
    // called.
    ZarniSubDevice device_{&host_, nullptr, kProduct, kMac};
    XDeviceDataPoint copy_;
};

TEST_F(BeforeTemplateTest, ValuesAreAppliedAndSyncedOnceTheTemplateComes)
{
    std::shared_ptr<ZarniSubDeviceLocalSession> session;
    // Before the template, every update is refused with ZARNI_ERR_NO_SUCH_DATAPOINT yet held, by
    // name or by index, and nothing is published. The later "true" replaces the earlier "false"
    // for power.
    ASSERT_EQ(0, device_.QuerySessionInfo(kApp, session));
    host_.apps.insert(kApp);
    int index = -1;
    EXPECT_EQ(ZARNI_ERR_NO_SUCH_DATAPOINT, device_.DataPointUpdateWithName("power", "false", index));
    EXPECT_EQ(ZARNI_ERR_NO_SUCH_DATAPOINT, device_.DataPointUpdateWithName("power", "true", index));
    EXPECT_EQ(ZARNI_ERR_NO_SUCH_DATAPOINT, device_.DataPointUpdate(2, "7"));
    EXPECT_EQ(ZARNI_ERR_NO_SUCH_DATAPOINT, device_.DataPointUpdateWithName("missing", "1", index));
    EXPECT_TRUE(host_.published.empty());

    // The template applies the held values once and publishes a single sync: power true, level 7.
    GiveTemplate();
    ASSERT_EQ(3, device_.GetDataPointCount());
    EXPECT_TRUE(Point(1)->GetBoolValue());
    EXPECT_EQ(7, Point(2)->GetINT32Value());
    ASSERT_EQ(1u, host_.published.size()) << "one sync of the values applied";

    // Held once: a second template changes nothing, and an unknown name is
    // no longer kept.
    EXPECT_EQ(0, device_.DataPointUpdateWithName("power", "false", index));
    // With the template in, an update by name succeeds and reports the index found, 1 for power.
    EXPECT_EQ(1, index);
    EXPECT_EQ(ZARNI_ERR_NO_SUCH_DATAPOINT, device_.DataPointUpdateWithName("missing", "1", index));
    // Held values were dropped after first use, so a repeated template leaves power at the false
    // just set.
    GiveTemplate();
    EXPECT_FALSE(Point(1)->GetBoolValue());
}

TEST_F(BeforeTemplateTest, SetIsRefusedNotAnsweredAsApplied)
{
    // Without datapoints a set is an error rather than a silent success, and nothing reaches the
    // plug-in.
    Bytes payload = SetPayload({kBoolOn});
    EXPECT_EQ(ZARNI_ERR_NO_SUCH_DATAPOINT, device_.OnRecvDeviceDataPoint(payload.data(),
                                                                              static_cast<int>(payload.size())));
    EXPECT_TRUE(host_.pluginSets.empty());
}

TEST_F(BeforeTemplateTest, HoldsABoundedNumberOfValues)
{
    int index = -1;
    // Four times the bound of distinct names overfills the hold; the results are ignored because
    // every call is refused anyway.
    for (size_t i = 0; i < 4 * ZarniSubDevice::kMaxPendingValues; ++i) {
        device_.DataPointUpdateWithName("name" + std::to_string(i), "1", index);
    }
    // Replacing a held value needs no room.
    EXPECT_EQ(ZARNI_ERR_NO_SUCH_DATAPOINT, device_.DataPointUpdateWithName("name0", "2", index));
    // power arrives after the hold is full, so it is not kept and stays false once the template
    // comes.
    EXPECT_EQ(ZARNI_ERR_NO_SUCH_DATAPOINT, device_.DataPointUpdateWithName("power", "true", index));
    GiveTemplate();
    EXPECT_FALSE(Point(1)->GetBoolValue()) << "a value past the bound is dropped";
}

// One row of the local-set table: the device state to set first, the set entries, and the single
// result byte expected after the echoed six-byte header.
struct LocalSetCase {
    const char* name;
    int state;
    std::vector<Bytes> entries;
    int answer;
};

class LocalSetTest : public SubDeviceTest, public ::testing::WithParamInterface<LocalSetCase> {};

TEST_P(LocalSetTest, AnswersWithTheResultCode)
{
    const LocalSetCase& param = GetParam();
    std::string session = OpenSession();
    // The outcome depends on the state set here. In state 2 a valid set is answered 3; in state 1
    // a type mismatch is answered 4 and success is answered 0.
    device_->SetSubDeviceState(param.state);
    Bytes request = Request(SetPayload(param.entries));
    // The call returns 0 in every case; the outcome travels only in the answer byte.
    ASSERT_EQ(0, device_->OnRecvLocalSessionMessage(session, ZarniSubDevice::E_LOCAL_SET, request.data(),
                                                    static_cast<int>(request.size())));
    int type = 0;
    Bytes answer = LastAnswer(type);
    EXPECT_EQ(ZarniSubDevice::E_LOCAL_SET_RESULT, type);
    EXPECT_EQ((Bytes{0, 0, 0, 42, 0, 9, static_cast<unsigned char>(param.answer)}), answer);
}

// Each instantiated test is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Answers, LocalSetTest,
                         ::testing::Values(LocalSetCase{"Applied", 1, {kBoolOn}, 0},
                                           LocalSetCase{"TypeMismatch", 1, {kBoolOn, kLevelAsText}, 4},
                                           LocalSetCase{"NotReady", 2, {kBoolOn}, 3}),
                         [](const ::testing::TestParamInfo<LocalSetCase>& info) { return info.param.name; });

TEST_F(SubDeviceTest, ProbeAnswersOnlyTheIndexesThatExist)
{
    GiveAllValues();
    std::string session = OpenSession();
    // After the header, the body is 0, a count of 2, and the indexes 1 and 9. Only index 1 exists,
    // so the answer holds one entry.
    Bytes request = Request({0, 2, 1, 9});
    ASSERT_EQ(0, device_->OnRecvLocalSessionMessage(session, ZarniSubDevice::E_LOCAL_PROBE, request.data(),
                                                    static_cast<int>(request.size())));
    int type = 0;
    Bytes answer = LastAnswer(type);
    EXPECT_EQ(ZarniSubDevice::E_LOCAL_PROBE_RESULT, type);
    // Expected: the echoed header, result 0, the 0x60 byte, then power's entry with nibble 0 and
    // the value 0 that GiveAllValues gave.
    Bytes expected = {0, 0, 0, 42, 0, 9, 0, 0x60};
    // A boolean goes out announced as a byte.
    Bytes entry = Entry(1, 0, {0});
    expected.insert(expected.end(), entry.begin(), entry.end());
    EXPECT_EQ(expected, answer);

    // A count larger than the indexes sent gets no answer.
    Bytes short_probe = Request({0, 5, 1});
    size_t before = host_.published.size();
    // A count of 5 with one index present returns 1 and publishes nothing.
    EXPECT_EQ(1, device_->OnRecvLocalSessionMessage(session, ZarniSubDevice::E_LOCAL_PROBE, short_probe.data(),
                                                    static_cast<int>(short_probe.size())));
    EXPECT_EQ(before, host_.published.size());
}

TEST_F(SubDeviceTest, UnknownSessionGetsNoAnswer)
{
    Bytes request = Request({0});
    // The session id is not one the device issued. Length 7 is the six header bytes plus the body
    // byte.
    EXPECT_EQ(ZARNI_ERR_NO_SESSION, device_->OnRecvLocalSessionMessage("0011223344556677",
                                                                             ZarniSubDevice::E_LOCAL_GET,
                                                                             request.data(), 7));
    EXPECT_TRUE(host_.published.empty());
}

TEST_F(SubDeviceTest, SameAppGetsTheSameSessionAndClosingDropsIt)
{
    std::shared_ptr<ZarniSubDeviceLocalSession> first;
    std::shared_ptr<ZarniSubDeviceLocalSession> second;
    ASSERT_EQ(0, device_->QuerySessionInfo(kApp, first));
    ASSERT_EQ(0, device_->QuerySessionInfo(kApp, second));
    // A second query for the same app returns the same session, with the same hex id and key.
    EXPECT_EQ(first->GetSubSessionHex(), second->GetSubSessionHex());
    EXPECT_EQ(first->GetSessionKey(), second->GetSessionKey());
    EXPECT_EQ(ZARNI_ERR_NO_SESSION, device_->QuerySessionInfo("short", second));

    ZarniSubDeviceManager::DevicePtr found;
    EXPECT_EQ(1, manager_->FindSubDeviceByLocalSessionID(first->GetSubSessionHex(), &found, nullptr));
    // Closing the app returns 1, drops the device's sessions, and the manager then no longer finds
    // the device by that session id.
    EXPECT_EQ(1, manager_->OnLocalAppSessionClose(kApp));
    EXPECT_EQ(0u, device_->GetSessionCount());
    EXPECT_EQ(0, manager_->FindSubDeviceByLocalSessionID(first->GetSubSessionHex(), &found, nullptr));
}

TEST_F(SubDeviceTest, TicketFloodIsCappedAndTheLatestStillVerifies)
{
    std::string session = OpenSession();
    Bytes request = Request({0});
    // Three times the database row limit in ticket requests, each of which must still return 0.
    for (int i = 0; i < 3 * ZarniSubDeviceDatabase::kMaxIssuedTicketRows; ++i) {
        ASSERT_EQ(0, device_->OnRecvLocalSessionMessage(session, ZarniSubDevice::E_LOCAL_TICKET, request.data(),
                                                        static_cast<int>(request.size())));
    }
    int type = 0;
    Bytes answer = LastAnswer(type);
    // A ticket answer is 8 bytes: the four bytes {0, 9, 0, 4} followed by the four-byte ticket.
    ASSERT_EQ(8u, answer.size());
    EXPECT_EQ((Bytes{0, 9, 0, 4}), Bytes(answer.begin(), answer.begin() + 4));
    // Neither store grows past its cap under the flood: open tickets in memory stay within
    // kMaxOpenTickets, and state-0 rows in the database equal kMaxIssuedTicketRows.
    EXPECT_LE(device_->GetTickets().GetTickets().size(), static_cast<size_t>(ZarniSubDevice::kMaxOpenTickets));
    {
        // The block ends this guard before the device verifies the ticket through the database.
        BasicDatabase::Guard guard(*manager_);
        SqlStatement count(guard.db(), "select count(*) from TICKETS where mac = ?1 and state = 0;");
        count.Bind(1, std::string(kMac));
        ASSERT_EQ(SQLITE_ROW, count.Step());
        EXPECT_EQ(ZarniSubDeviceDatabase::kMaxIssuedTicketRows, count.ColumnInt(0));
    }

    ZarniCore_DeviceTicket record;
    // The last answer's ticket bytes form the record to verify. Result 1 and one row in state 2
    // with a verify date show the newest ticket survived the cap.
    std::copy(answer.begin() + 4, answer.end(), record.ticket);
    EXPECT_EQ(0, device_->OnDeviceTicketEvent(E_DEVICE_TICKET_VERIFY, &record, nullptr));
    EXPECT_EQ(1, record.result);
    BasicDatabase::Guard guard(*manager_);
    SqlStatement verified(guard.db(), "select count(*) from TICKETS where ticket = ?1 and state = 2 and "
                                      "verify_date is not null;");
    verified.Bind(1, static_cast<int>(record.Value()));
    ASSERT_EQ(SQLITE_ROW, verified.Step());
    EXPECT_EQ(1, verified.ColumnInt(0));
}

TEST_F(SubDeviceTest, CloudReadAnswersEveryEntryAndEmptyDeviceAnswersTheErrorCode)
{
    GiveAllValues();
    ZarniCore_Device record;
    EXPECT_EQ(0, device_->OnRecvDeviceDataPointGet(&record));
    // 14 bytes: each entry is 3 header bytes plus its value, which is 1 byte for the boolean, 4
    // for the level and 0 for the empty label.
    EXPECT_EQ(3u + 1 + 3u + 4 + 3u + 0, record.response.size());

    // A device with no template holds no values; it answers 1 to a read and 3 to a probe.
    ZarniSubDevice empty(&host_, nullptr, kProduct, "001122334455");
    ZarniCore_Device none;
    EXPECT_EQ(1, empty.OnRecvDeviceDataPointGet(&none));
    EXPECT_EQ(3, empty.OnRecvDeviceProbe(&none));
}

// After a start the template's initial values are not the device's state:
// the device may have changed while the gateway was down. Reads answer what
// the device's side has given in this run, and nothing before it gave any.
TEST_F(SubDeviceTest, ReadsAnswerOnlyTheValuesTheDeviceGaveInThisRun)
{
    std::string session = OpenSession();
    // Sends one local request and returns the answer after its first 8 bytes: the echoed header,
    // the result byte and the byte after it.
    auto local_read = [&](int topic, const Bytes& body) {
        Bytes request = Request(body);
        EXPECT_EQ(0, device_->OnRecvLocalSessionMessage(session, topic, request.data(),
                                                        static_cast<int>(request.size())));
        int type = 0;
        Bytes answer = LastAnswer(type);
        return Bytes(answer.begin() + 8, answer.end());
    };
    ZarniCore_Device read;
    ZarniCore_Device probe;
    // Nothing has been given in this run, so the cloud read and probe return their error codes
    // with empty responses, and local reads carry no entries.
    EXPECT_EQ(1, device_->OnRecvDeviceDataPointGet(&read));
    EXPECT_EQ(3, device_->OnRecvDeviceProbe(&probe));
    EXPECT_TRUE(read.response.empty());
    EXPECT_TRUE(probe.response.empty());
    EXPECT_EQ(Bytes(), local_read(ZarniSubDevice::E_LOCAL_GET, {0}));
    EXPECT_EQ(Bytes(), local_read(ZarniSubDevice::E_LOCAL_PROBE, {0, 2, 1, 2}));

    // The plug-in's label and a set it took, answered in template order.
    ASSERT_EQ(0, device_->DataPointUpdate(3, "hi"));
    ASSERT_EQ(0, Apply({kLevel7}));
    Bytes level = Entry(2, 3, {0, 0, 0, 7});
    Bytes label = Entry(3, 9, {'h', 'i'});
    Bytes both = level;
    both.insert(both.end(), label.begin(), label.end());
    EXPECT_EQ(0, device_->OnRecvDeviceDataPointGet(&read));
    EXPECT_EQ(both, read.response);
    EXPECT_EQ(0, device_->OnRecvDeviceProbe(&probe));
    EXPECT_EQ(both, probe.response);
    EXPECT_EQ(both, local_read(ZarniSubDevice::E_LOCAL_GET, {0}));
    EXPECT_EQ(level, local_read(ZarniSubDevice::E_LOCAL_PROBE, {0, 2, 1, 2}));
}

TEST_F(SubDeviceTest, RecordCarriesStateMacAndProduct)
{
    // State and pairing are set before writing so the record carries them.
    device_->SetSubDeviceState(2);
    device_->SetSubDevicePaired(1);
    XByteBuf out;
    // The record starts with tag 0x21 as 16 bits, then a 16-bit length counting everything after
    // those first four bytes, a 16-bit zero, the tag again as one byte, and two bytes of 6.
    ASSERT_EQ(0, device_->WriteToBuffer(out, 0x21));
    const int written = out.BufferLen();
    out.Rewind();
    EXPECT_EQ(0x21, out.ReadUInt16());
    EXPECT_EQ(written - 4, out.ReadUInt16());
    EXPECT_EQ(0, out.ReadUInt16());
    EXPECT_EQ(0x21, out.ReadByte());
    EXPECT_EQ(6, out.ReadByte());
    EXPECT_EQ(6, out.ReadByte());
}

TEST_F(SubDeviceTest, CloudCallsWithoutAGatewayFail)
{
    // Offline is reported first. Once online, gateway id 0 gives ZARNI_ERR_GATEWAY_INFO, and with
    // an id, activation reaches the empty-block check. Going offline without a device id fails
    // with ZARNI_ERR_NO_DEVICE_ID, and an empty update list fails with ZARNI_ERR_EMPTY_BLOCK.
    host_.online = false;
    EXPECT_EQ(ZARNI_ERR_CLOUD_NOT_CONNECTED, device_->DeviceActivate());
    EXPECT_EQ(ZARNI_ERR_CLOUD_NOT_CONNECTED, device_->DeviceOnline());
    host_.online = true;
    host_.gatewayId = 0;
    EXPECT_EQ(ZARNI_ERR_GATEWAY_INFO, device_->DeviceActivate());
    host_.gatewayId = 7;
    EXPECT_EQ(ZARNI_ERR_EMPTY_BLOCK, device_->DeviceActivate());
    EXPECT_EQ(ZARNI_ERR_NO_DEVICE_ID, device_->DeviceOffline());
    EXPECT_EQ(ZARNI_ERR_EMPTY_BLOCK, device_->UpdateDataPoints({}, 0));
}

} // namespace

namespace {

// A request as an app sends it: type, length and payload, encrypted with
// the digest of the session key.
Bytes Encrypt(const ZarniSubDeviceLocalSession& session, int type, const Bytes& payload, int announced)
{
    // The announced length is written as given, not taken from the payload, so tests can build
    // frames whose header disagrees with their body.
    Bytes frame = {static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type),
                   static_cast<unsigned char>(announced >> 8), static_cast<unsigned char>(announced)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    unsigned char key[16];
    // The key is the MD5 digest of the 16-byte session key; the output is trimmed to the length
    // the encryption reports.
    ZarniCore_Utils::MD5Bytes(session.GetSessionKey().data(), 16, key);
    Bytes out(ZarniCore_Utils::AES128GetEncryptBufLen(static_cast<int>(frame.size())));
    int length = 0;
    ZarniCore_Utils::AES128Encrypt(frame.data(), static_cast<int>(frame.size()), key, out.data(),
                                   static_cast<int>(out.size()), length);
    out.resize(length);
    return out;
}

TEST_F(SubDeviceTest, EncryptedRequestIsAnsweredAndBadFramesAreNot)
{
    std::shared_ptr<ZarniSubDeviceLocalSession> session;
    ASSERT_EQ(0, device_->QuerySessionInfo(kApp, session));
    const std::string hex = session->GetSubSessionHex();
    Bytes read = Request({0});
    Bytes good = Encrypt(*session, ZarniSubDevice::E_LOCAL_GET, read, static_cast<int>(read.size()));
    EXPECT_EQ(0, device_->OnRecvLocalMessage(hex, ZarniSubDevice::E_LOCAL_GET, good.data(),
                                             static_cast<int>(good.size())));
    int type = 0;
    // The comma operator runs LastAnswer for its effect on type, then compares type.
    EXPECT_EQ(ZarniSubDevice::E_LOCAL_GET_RESULT, (LastAnswer(type), type));

    const std::vector<Bytes> bad = {
        Encrypt(*session, ZarniSubDevice::E_LOCAL_GET, read, 0xFFFF),          // length past the frame
        Encrypt(*session, ZarniSubDevice::E_LOCAL_GET, read, 0),               // no payload
        Bytes(good.begin(), good.end() - 1),                                   // not whole blocks
        Bytes(ZarniSubDevice::kMaxDecryptedLength + 16, 0),                    // too large
    };
    // Each bad frame is refused with 1, and the published count stays unchanged.
    size_t before = host_.published.size();
    for (const Bytes& frame : bad) {
        EXPECT_EQ(1, device_->OnRecvLocalMessage(hex, ZarniSubDevice::E_LOCAL_GET, frame.data(),
                                                 static_cast<int>(frame.size())));
    }
    EXPECT_EQ(before, host_.published.size());
}

// A product and MAC different from kProduct and kMac, so these templates are addressed apart from
// the other fixtures.
const char* const kTemplateProduct = "switch-product-2";
const char* const kTemplateMac = "A1B2C3D4E5F7";

class SubDeviceTemplateTest : public ::testing::Test {
protected:
    void GiveTemplate(const char* json)
    {
        ZarniEventCenter::GetInstance()->PublishEvent(ZARNI_EVENT_PRODUCT_DATAPOINTS, const_cast<char*>(kTemplateProduct),
                                                      const_cast<char*>(json), const_cast<char*>(kTemplateMac));
    }

    RecordingSubDeviceHost host_;
    ZarniSubDevice device_{&host_, nullptr, kTemplateProduct, kTemplateMac};
};

// The platform lists a datapoint of a type this gateway does not know: the
// device still gets the datapoints it can use, and a value held for one of
// them before the template came is applied.
TEST_F(SubDeviceTemplateTest, ElementOfAnUnknownTypeCostsOnlyThatDatapoint)
{
    int index = -1;
    EXPECT_EQ(ZARNI_ERR_NO_SUCH_DATAPOINT, device_.DataPointUpdateWithName("power", "true", index));
    // Type 42 is one the device does not take. That element is skipped, indexes 1 and 3 are kept,
    // and the held "true" for power is applied.
    GiveTemplate(R"([{"index":1,"type":1,"name":"power"},{"index":2,"type":42,"name":"future"},)"
                 R"({"index":3,"type":6,"name":"label"}])");
    ASSERT_EQ(2, device_.GetDataPointCount());
    XDeviceDataPoint copy = device_.CopyDataPoints();
    ASSERT_NE(nullptr, copy.GetDataPointByDPIndex(1));
    EXPECT_TRUE(copy.GetDataPointByDPIndex(1)->GetBoolValue());
    EXPECT_EQ(nullptr, copy.GetDataPointByDPIndex(2));
    EXPECT_EQ(E_TYPE_STRING, copy.GetDataPointByDPIndex(3)->GetType());
}

TEST_F(SubDeviceTemplateTest, TemplateOfNothingReadableLeavesTheDeviceWaiting)
{
    // A template that yields no datapoints leaves the count at 0, and the later readable template
    // is still taken.
    GiveTemplate(R"([{"index":2,"type":42,"name":"future"}])");
    EXPECT_EQ(0, device_.GetDataPointCount());
    GiveTemplate(R"([{"index":1,"type":1,"name":"power"}])");
    EXPECT_EQ(1, device_.GetDataPointCount());
}

} // namespace
