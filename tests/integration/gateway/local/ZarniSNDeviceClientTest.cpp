/*
 * Integration tests drive a ZarniSNDeviceClient, bound to a loopback XUdpServer, from a scripted
 * LocalTestApp that speaks MQTT-SN and the discovery protocol over UDP. RecordingCore stands in
 * for the core and records each callback. Each test starts from the fixture's fresh client and app
 * and brings a connection up through Connect, usually followed by AskInfoV6. It then pairs, opens
 * sessions, or sends malformed or excess traffic. Results arrive asynchronously and are polled
 * with WaitUntil, so vectors are read under the core's mutex while counters are atomics. Expected
 * answers are compared as hex strings.
 */
#include <arpa/inet.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "LocalTestApp.h"
#include "LocalTestFrames.h"
#include "LogCapture.h"
#include "WaitUntil.h"
#include "WireReader.h"
#include "XUdpServer.h"
#include "ZarniAES.h"
#include "ZarniCore_Device.h"
#include "ZarniDiscoveryPacket.h"
#include "ZarniMQTTSNSession.h"
#include "ZarniMQTTSNTopicFrame.h"
#include "ZarniSNDeviceClient.h"

namespace {

using namespace local_test;

// The core as the device side sees it: pairing ids from 1, tickets 12345678,
// two bytes of datapoints; records what it is told.
class RecordingCore : public IZarniLocalDeviceCallback {
public:
    void OnInterfaceLocalDeviceEvent(const ZarniLocalDeviceEvent& event) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Event and code are packed into one int as event * 1000 - code, so a test can compare a
        // whole list at once. A zero code leaves the bare event * 1000, which is what the
        // connected check expects.
        events.push_back(event.event * 1000 - event.code);
    }
    void OnInterfaceLocalAppConnect(IZarniLocalApp*) override { ++connects; }
    void OnInterfaceLocalAppDisconnect(IZarniLocalApp*, int code) override { last_disconnect = code; ++disconnects; }
    void OnInterfaceLocalAppSessionOpen(IZarniLocalApp* app) override
    {
        ZarniCore_LocalApp info;
        app->GetLocalAppInfo(info);
        // The session's topic setting is copied from the app's info so a test can check it after
        // the session opens. It is an atomic, so it is written outside the lock.
        fixed_topics = info.fixed_topics;
        ++sessions;
    }
    void OnInterfaceLocalAppSessionClose(IZarniLocalApp*, int) override {}
    void OnInterfaceTopicRegister(IZarniLocalApp*, const char*, int) override {}
    void OnInterfaceTopicPublish(IZarniLocalApp*, const char*, int) override {}
    void OnInterfaceRecvMessage(IZarniLocalApp*, const char* topic, const unsigned char*, int) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        to_core.push_back(topic);
    }
    int OnLocalGetPairIdEvent(int event) override
    {
        if (event == kPairIdNext) {
            // Ids are handed out from 1 upward. While pair_id_exhausted is set, -1 is returned and
            // the counter is not advanced, so the id a test predicts stays last_pair_id + 1.
            return pair_id_exhausted ? -1 : ++last_pair_id;
        }
        // Commit is answered with 0; any other event reads the current id without consuming one.
        return event == kPairIdCommit ? 0 : last_pair_id.load();
    }
    int OnLocalPairEvent(int event, const ZarniPairingInfo& info) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Only new pairing information is stored or can fail; every other pair event succeeds and
        // stores nothing.
        if (event != kPairEventNewInfo) {
            return 0;
        }
        // With store_fails set, the call returns -3 and nothing is appended; the pairing test
        // expects the app to see this as result 2.
        if (store_fails) {
            return -3;
        }
        stored.push_back(info);
        return 0;
    }
    int OnLocalTicketEvent(int event, ZarniCore_DeviceTicket& record) override
    {
        // A new ticket always carries 12345678, which appears as the four bytes 00bc614e in the
        // ticket answer.
        if (event == E_DEVICE_TICKET_NEW) {
            record.SetValue(12345678);
            record.result = -1;
        } else {
            // Any other event is a check: result is 1 when the presented value equals 12345678,
            // else 0.
            record.result = record.Value() == 12345678 ? 1 : 0;
        }
        return 0;
    }
    int OnLocalDataPointSet(const unsigned char* data, int length) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Keeps the datapoint bytes the device passed on, which are the set request's bytes after
        // its six-byte head.
        last_set.assign(data, data + length);
        return 0;
    }
    int OnLocalDataPointGet(const std::vector<int>& indexes, std::vector<unsigned char>& out) override
    {
        // The answer's second byte is the number of indexes the core was given. A result ending
        // 0900 shows none were passed; 0902 shows two.
        out = {0x09, static_cast<unsigned char>(indexes.size())};
        return 0;
    }

    // Guards events, to_core, stored and last_set. The counters and flags beside them are atomics
    // and are read without it.
    std::mutex mutex;
    std::vector<int> events;
    std::vector<std::string> to_core;
    std::vector<ZarniPairingInfo> stored;
    Data last_set;
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> last_disconnect{0};
    std::atomic<int> sessions{0};
    std::atomic<int> fixed_topics{-1};
    std::atomic<int> last_pair_id{0};
    std::atomic<bool> pair_id_exhausted{false};
    std::atomic<bool> store_fails{false};
};

class DeviceClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system choose; the app is built afterwards from GetBoundPort so that it
        // talks to that port.
        ASSERT_EQ(0, server.Start(0));
        client = std::make_unique<ZarniSNDeviceClient>(&server);
        ZarniSNDeviceClient::Identity identity;
        identity.product_id = "prod-1";
        identity.mac_hex = "A1B2C3D4E5F6";
        identity.device_id = 4242;
        identity.device_type = 3;
        identity.firmware_version = 7;
        // This identity is what the answers are checked against. The mac A1B2C3D4E5F6 comes back
        // in lower case, device id 4242 comes back as 00001092, and type 3 and firmware 7 appear
        // in the pairing answer.
        client->SetIdentity(identity);
        client->SetGatewayModeAndSlaverMark(0, 1);
        client->SetLocalDeviceCallback(&core);
        client->LocalDeviceStart();
        app = std::make_unique<LocalTestApp>(server.GetBoundPort());
    }
    void TearDown() override
    {
        // The client is stopped and freed before the server it sends through is stopped.
        client->LocalDeviceStop();
        client.reset();
        server.Stop();
    }

    std::string Topic(eLocalTopicType type, const std::string& id) { return ZarniLocalTopic::MakeTopic(type, id); }
    // Connects the app using the device's own MQTT-SN client id. The returned string is the id the
    // tests build topic names from.
    std::string Connect() { return app->Connect(client->GetMQTTSNClientID()); }
    Data AskInfoV6(const std::string& id) { return app->AskInfoV6(id); }
    Data PairingHandshake(const std::string& id, ZarniMQTTSNSession& pairing, SimpleDHKey::Form form)
    {
        return app->PairingHandshake(id, pairing, form);
    }
    ZarniPairingInfo Pair(const std::string& id, SimpleDHKey::Form form, uint8_t* result = nullptr)
    {
        return app->Pair(id, form, result);
    }
    std::unique_ptr<ZarniMQTTSNSession> OpenSession(const std::string& id, const ZarniPairingInfo& info,
                                                    SimpleDHKey::Form form, uint8_t* result = nullptr)
    {
        return app->OpenSession(id, info, form, result);
    }

    XUdpServer server;
    RecordingCore core;
    std::unique_ptr<ZarniSNDeviceClient> client;
    std::unique_ptr<LocalTestApp> app;
};

TEST_F(DeviceClientTest, AnAdvertisingAppIsConnectedOnceAndAskedForItsTopics)
{
    std::string id = Connect();
    EXPECT_EQ(16u, id.size());
    // Exactly one connect callback arrives, and the connected event is recorded with code 0.
    EXPECT_TRUE(WaitUntil([&] { return core.connects == 1; }));
    {
        std::lock_guard<std::mutex> guard(core.mutex);
        EXPECT_EQ(std::vector<int>{IZarniLocalDeviceCallback::kEventConnected * 1000}, core.events);
    }
    // The information subscription brings a PINGREQ with the client id.
    std::vector<uint8_t> ping = app->ReceiveType(MQTTSN_PINGREQ);
    std::string ping_id;
    ASSERT_EQ(0, MQTTSNCodec::DeserializePingreq(ping.data(), static_cast<int>(ping.size()), ping_id));
    EXPECT_EQ(id, ping_id);
    // A second ADVERTISE does not open a second connection.
    app->Advertise(0x2A);
    // Waits 300 ms for a CONNECT that must not come; the client still counts one app.
    EXPECT_TRUE(app->NothingOfType(MQTTSN_CONNECT, 300));
    EXPECT_EQ(1, client->GetLocalAppCount());
}

TEST_F(DeviceClientTest, InformationAnswerCarriesTheIdentity)
{
    std::string id = Connect();
    Data info = AskInfoV6(id);
    WireReader reader(info.data(), static_cast<int>(info.size()));
    // The head is a 16-bit field, the byte 16, the version 6, then the mac and the product id,
    // each prefixed by a one-byte length.
    EXPECT_EQ(0x0102, reader.U16());
    EXPECT_EQ(16, reader.Byte());
    EXPECT_EQ(6, reader.Byte());
    EXPECT_EQ("a1b2c3d4e5f6", Hex(reader.Bytes(reader.Byte())));
    EXPECT_EQ("prod-1", reader.Text(reader.Byte()));
    std::map<int, Data> items;
    // The rest is a run of items: a tag byte, a 16-bit length and the value. The loop stops at the
    // end of the answer or at the first read that runs short, which Failed then reports.
    while (reader.Left() > 0 && !reader.Failed()) {
        int tag = reader.Byte();
        items[tag] = reader.Bytes(reader.U16());
    }
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ("00", Hex(items[1]));
    EXPECT_EQ("0004", Hex(items[2]));
    EXPECT_EQ("01", Hex(items[3]));
    // Item 4 holds device id 4242 as 00001092, device type 03, the client id's length 0x10 = 16,
    // and the client id's own bytes.
    EXPECT_EQ("00001092" "03" "10" + Hex(Data(id.begin(), id.end())), Hex(items[4]));
    EXPECT_EQ("0001" "5d4b", Hex(items[5]));
    EXPECT_EQ("0001", Hex(items[6]));

    // Version 5 or below in the request is not answered.
    app->Publish(Topic(E_LOCAL_TOPIC_INFO_GET, id), Frame(1, {0x01, 0x03, 5}));
    // The request just sent carries version 5 in its third byte, and no answer comes within 300
    // ms.
    EXPECT_TRUE(app->ReceivePublish(Topic(E_LOCAL_TOPIC_INFO_GET_RESULT, id), 300).empty());
}

TEST_F(DeviceClientTest, AppPairsAndHoldsAnEncryptedSessionWithEitherKeyAgreement)
{
    // Both key agreement forms run the whole flow against the same client, each with a new app;
    // the client is restarted at the end of each pass.
    for (SimpleDHKey::Form form : {SimpleDHKey::kStrong, SimpleDHKey::kLegacy}) {
        SCOPED_TRACE(form);
        app = std::make_unique<LocalTestApp>(server.GetBoundPort());
        std::string id = Connect();
        AskInfoV6(id);
        ZarniPairingInfo info = Pair(id, form);
        // Device type 3 and firmware 7 reach the app in the pairing answer, taken from the
        // identity set in SetUp.
        EXPECT_EQ(3, app->last_pair_device_type);
        EXPECT_EQ(7, app->last_pair_firmware);
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> guard(core.mutex);
            return !core.stored.empty();
        }));
        {
            std::lock_guard<std::mutex> guard(core.mutex);
            // The pairing the core stored must match the one the app received, in id and in
            // signature.
            EXPECT_EQ(info.GetPairingID(), core.stored.back().GetPairingID());
            EXPECT_EQ(info.GetPairingSignatureHex(), core.stored.back().GetPairingSignatureHex());
        }
        auto session = OpenSession(id, info, form);
        ASSERT_TRUE(session);
        ASSERT_TRUE(WaitUntil([&] { return core.sessions > 0; }));
        // The app's info gives the core fixed_topics 1 when the session opens.
        EXPECT_EQ(1, core.fixed_topics);
        // The session's 8-byte id must find the app on the device side.
        EXPECT_NE(nullptr, client->FindLocalAppBySessionID(reinterpret_cast<const char*>(session->GetSessionID()), 8));

        const std::string hex = session->GetSessionIDHex();
        Data get;
        // A datapoint get carries a 4-byte request id and a 16-bit field, and both are echoed at
        // the head of the sealed answer.
        Put32(get, 0x01020304);
        Put16(get, 9);
        std::string get_topic = Topic(E_LOCAL_TOPIC_DATAPOINT_GET, hex);
        app->Publish(get_topic, Seal(session.get(), get_topic, get));
        std::string get_result = Topic(E_LOCAL_TOPIC_DATAPOINT_GET_RESULT, hex);
        // The answer ends with the core's 0x09 and an index count of 0.
        EXPECT_EQ("01020304" "0009" "00" "60" "0900", Hex(Open(session.get(), get_result, app->ReceivePublish(get_result))));

        Data probe;
        Put32(probe, 7);
        Put16(probe, 8);
        // After the echoed head come 0, 2, 5, 6. The answer ends 0902, so the core was given two
        // indexes.
        probe.insert(probe.end(), {0, 2, 5, 6});
        std::string probe_topic = Topic(E_LOCAL_TOPIC_PROBE, hex);
        app->Publish(probe_topic, Seal(session.get(), probe_topic, probe));
        std::string probe_result = Topic(E_LOCAL_TOPIC_PROBE_RESULT, hex);
        EXPECT_EQ("00000007" "0008" "00" "60" "0902", Hex(Open(session.get(), probe_result, app->ReceivePublish(probe_result))));

        Data set;
        Put32(set, 0x0A0B0C0D);
        Put16(set, 3);
        // The core's last_set must hold exactly the three bytes after the six-byte head.
        set.insert(set.end(), {0x40, 0x01, 0x02});
        std::string set_topic = Topic(E_LOCAL_TOPIC_DATAPOINT_SET, hex);
        app->Publish(set_topic, Seal(session.get(), set_topic, set));
        std::string set_result = Topic(E_LOCAL_TOPIC_DATAPOINT_SET_RESULT, hex);
        EXPECT_EQ("0a0b0c0d" "0003" "00", Hex(Open(session.get(), set_result, app->ReceivePublish(set_result))));
        {
            std::lock_guard<std::mutex> guard(core.mutex);
            EXPECT_EQ("400102", Hex(core.last_set));
        }

        Data ticket;
        Put16(ticket, 0x0033);
        std::string ticket_topic = Topic(E_LOCAL_TOPIC_TICKET_GET, hex);
        app->Publish(ticket_topic, Seal(session.get(), ticket_topic, ticket));
        std::string ticket_result = Topic(E_LOCAL_TOPIC_TICKET_GET_RESULT, hex);
        // The ticket answer echoes 0x0033, then 00 and 04, then the core's 12345678 as 00bc614e.
        EXPECT_EQ("0033" "00" "04" "00bc614e", Hex(Open(session.get(), ticket_result, app->ReceivePublish(ticket_result))));

        // Sessions is cleared and the client restarted, so the next form's wait for a session
        // counts only its own.
        core.sessions = 0;
        client->LocalDeviceStop();
        client->LocalDeviceStart();
    }
}

TEST_F(DeviceClientTest, TheWeakKeyAgreementIsRefusedWhenTheSettingSaysSo)
{
    client->SetLegacyKeys(false);
    std::string id = Connect();
    AskInfoV6(id);
    ZarniMQTTSNSession pairing(E_SESSION_PAIRING);
    // With legacy keys off, the legacy form is refused with code 01 after the echoed 0a0b, the
    // same code as a rejected P below.
    EXPECT_EQ("0a0b01", Hex(PairingHandshake(id, pairing, SimpleDHKey::kLegacy)));
    // The strong one still pairs.
    ZarniPairingInfo info = Pair(id, SimpleDHKey::kStrong);
    EXPECT_NE(0, info.GetPairingID());
}

TEST_F(DeviceClientTest, PairingHandshakeRefusals)
{
    std::string id = Connect();
    AskInfoV6(id);
    ZarniMQTTSNSession pairing(E_SESSION_PAIRING);
    // The strong form's P and public key are the valid parts; each case changes one of them.
    ASSERT_EQ(0, pairing.InitSimpleDHKey(SimpleDHKey::kStrong));
    struct Case {
        const char* name;
        Data p;
        Data key;
        Data tail;
        const char* expected;
    };
    Data p = pairing.GetSimpleDHPParam();
    Data pub = pairing.GetSimpleDHPublicKey();
    Data other_p = p;
    // Flipping one bit of byte 100 gives a P of the same length that differs from the expected
    // one.
    other_p[100] ^= 0x40;
    // Each answer is 0a0b, echoing the request's first field, then a code: 01 for P, 02 for the
    // public key, 03 for the ticket.
    const Case cases[] = {
        {"P of 3 bytes", {0, 0, 7}, pub, {0}, "0a0b01"},
        {"another 256-byte P", other_p, pub, {0}, "0a0b01"},
        {"public key of 4 bytes", p, {0, 0, 0, 9}, {0}, "0a0b02"},
        {"public key 1", p, Data(255, 0), {0}, "0a0b02"},
        {"ticket refused", p, pub, {1, 4, 0, 0, 0, 1}, "0a0b03"},
    };
    std::string result_topic = Topic(E_LOCAL_TOPIC_PAIRING_HANDSHAKE_RESULT, id);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Data key = c.key;
        // Data(255, 0) plus this 1 makes a 256-byte key whose value is 1.
        if (key.size() == 255) {
            key.push_back(1);
        }
        Data request;
        // The request is 0x0A0B, four zero bytes, P with a 16-bit length, the byte 2, the key with
        // a 16-bit length, then the case's tail.
        Put16(request, 0x0A0B);
        Put32(request, 0);
        Put16(request, static_cast<uint16_t>(c.p.size()));
        request.insert(request.end(), c.p.begin(), c.p.end());
        request.push_back(2);
        Put16(request, static_cast<uint16_t>(key.size()));
        request.insert(request.end(), key.begin(), key.end());
        // In the ticket case the tail ends in 00000001, which does not match the core's 12345678,
        // so the core's ticket check sets result 0.
        request.insert(request.end(), c.tail.begin(), c.tail.end());
        app->Publish(Topic(E_LOCAL_TOPIC_PAIRING_HANDSHAKE, id), Frame(3, request));
        // The answer is opened with no session.
        EXPECT_EQ(c.expected, Hex(Open(nullptr, result_topic, app->ReceivePublish(result_topic))));
    }
}

// No pairing id left answers 1; a pairing the core could not store answers
// 2 and is not kept, so that no app holds a signature lost at the next start.
TEST_F(DeviceClientTest, PairingWithNoIdLeftOrNotStoredIsRefused)
{
    struct Case {
        const char* name;
        bool exhausted;
        bool store_fails;
        uint8_t result;
    };
    const Case cases[] = {
        {"no id left", true, false, 1},
        {"store failed", false, true, 2},
        {"stored", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.pair_id_exhausted = c.exhausted;
        core.store_fails = c.store_fails;
        // Counts are taken per case because pairing info kept by an earlier case stays in the
        // client.
        const int before = client->GetPairingInfoCount();
        const int last_id = core.last_pair_id;
        std::string id = Connect();
        AskInfoV6(id);
        // 0xFF marks a result the pairing never wrote.
        uint8_t result = 0xFF;
        Pair(id, SimpleDHKey::kStrong, &result);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(before + (c.result == 0 ? 1 : 0), client->GetPairingInfoCount());
        // last_id + 1 is the id the next pairing would take, and it is found only when the pairing
        // was kept. In the no-id case the counter never advanced. In the store case it advanced,
        // but nothing was kept.
        EXPECT_EQ(c.result == 0, client->FindPairingInfo(static_cast<uint16_t>(last_id + 1)));
        {
            std::lock_guard<std::mutex> guard(core.mutex);
            // The core appends only on a successful store, so stored stays empty through the first
            // two cases and holds one entry after the third.
            EXPECT_EQ(c.result == 0 ? 1u : 0u, core.stored.size());
        }
        // Each case uses a new app.
        app = std::make_unique<LocalTestApp>(server.GetBoundPort());
    }
}

// A failed handshake also ends the connection, so each try comes from a new
// app.
TEST_F(DeviceClientTest, ASessionHandshakeWithAWrongSignatureOrUnknownPairingIdFails)
{
    std::string id = Connect();
    AskInfoV6(id);
    const ZarniPairingInfo info = Pair(id, SimpleDHKey::kStrong);
    // The first try uses a 16-byte signature of 1 followed by zeros. The second keeps the real
    // signature but names the next pairing id, which no pairing holds.
    const uint8_t wrong[16] = {1};
    unsigned short length = 0;
    const ZarniPairingInfo tries[] = {
        ZarniPairingInfo(info.GetPairingID(), wrong, 16),
        ZarniPairingInfo(static_cast<uint16_t>(info.GetPairingID() + 1), info.GetPairingSignature(length), 16),
    };
    for (const ZarniPairingInfo& attempt : tries) {
        SCOPED_TRACE(attempt.toString());
        app = std::make_unique<LocalTestApp>(server.GetBoundPort());
        AskInfoV6(Connect());
        uint8_t result = 0xFF;
        // Both tries get result 1 and no session.
        EXPECT_EQ(nullptr, OpenSession(id, attempt, SimpleDHKey::kStrong, &result));
        EXPECT_EQ(1, result);
    }
    // The core never saw a session open.
    EXPECT_EQ(0, core.sessions);
    app = std::make_unique<LocalTestApp>(server.GetBoundPort());
    AskInfoV6(Connect());
    // The real pairing still opens a session afterwards, so the failed tries did not remove it.
    EXPECT_NE(nullptr, OpenSession(id, info, SimpleDHKey::kStrong));
}

TEST_F(DeviceClientTest, HostileDatagramsAreRefused)
{
    std::string id = Connect();
    AskInfoV6(id);
    // An unknown topic id with QoS 1 is acknowledged with "invalid topic id".
    app->PublishOnId(0x7777, {1, 2, 3}, 1);
    // Topic id 0x7777 was never registered, and the PUBACK must echo it with the refusal.
    std::vector<uint8_t> ack = app->ReceiveType(MQTTSN_PUBACK);
    MQTTSNAck puback;
    ASSERT_EQ(0, MQTTSNCodec::DeserializePuback(ack.data(), static_cast<int>(ack.size()), puback));
    EXPECT_EQ(0x7777, puback.topic_id);
    EXPECT_EQ(MQTTSN_RC_INVALID_TOPIC_ID, puback.return_code);
    // A plain topic whose frame names a session request is still only an
    // information request.
    app->Publish(Topic(E_LOCAL_TOPIC_INFO_GET, id), Frame(14, {0x01, 0x05, 6}));
    // The answer begins with the request's 01 05 and then 16, the same head as a full information
    // answer.
    Data answer = Open(nullptr, Topic(E_LOCAL_TOPIC_INFO_GET_RESULT, id),
                       app->ReceivePublish(Topic(E_LOCAL_TOPIC_INFO_GET_RESULT, id)));
    ASSERT_GE(answer.size(), 3u);
    EXPECT_EQ("010510", Hex(Data(answer.begin(), answer.begin() + 3)));
    // Frames whose lengths run past their bytes, and noise.
    app->Publish(Topic(E_LOCAL_TOPIC_INFO_GET, id), {0, 1, 0, 200, 1});
    app->Publish(Topic(E_LOCAL_TOPIC_SESSION_HANDSHAKE, id), Frame(8, {0, 1, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 1}));
    // This datagram's MQTT-SN length byte says 5 but only three bytes follow; it is followed by an
    // empty datagram.
    app->Send({0x05, 0x0C, 0x20});
    app->Send({});
    // The device side still answers.
    app->Publish(Topic(E_LOCAL_TOPIC_INFO_GET, id), Frame(1, {0x02, 0x02, 6}));
    Data again = Open(nullptr, Topic(E_LOCAL_TOPIC_INFO_GET_RESULT, id),
                      app->ReceivePublish(Topic(E_LOCAL_TOPIC_INFO_GET_RESULT, id)));
    ASSERT_GE(again.size(), 2u);
    // The answer's first two bytes echo this request's 02 02, so it answers this request and not
    // one of the malformed ones.
    EXPECT_EQ("0202", Hex(Data(again.begin(), again.begin() + 2)));
}

TEST_F(DeviceClientTest, SilentAppsAreDroppedAndReported)
{
    // Short keep-alive times make an app that never answers pings get dropped within WaitUntil's
    // wait.
    client->SetKeepAliveTimes(100, 600, 300);
    Connect();
    // No PINGRESP ever comes.
    ASSERT_TRUE(WaitUntil([&] { return core.disconnects == 1; }));
    // The disconnect callback receives -104 and the app is removed.
    EXPECT_EQ(-104, core.last_disconnect);
    EXPECT_EQ(0, client->GetLocalAppCount());
    // A CONNACK that never comes.
    LocalTestApp quiet(server.GetBoundPort());
    quiet.Advertise(0x2B);
    // The device side sends CONNECT to the quiet app, which never replies with a CONNACK.
    EXPECT_FALSE(quiet.ReceiveType(MQTTSN_CONNECT).empty());
    ASSERT_TRUE(WaitUntil([&] { return core.disconnects == 2; }));
    EXPECT_EQ(0, client->GetLocalAppCount());
    std::lock_guard<std::mutex> guard(core.mutex);
    const int timed_out = IZarniLocalDeviceCallback::kEventDisconnected * 1000 - ZARNI_ERR_DISCONNECT_TIMEOUT;
    // Both drops are recorded with the timeout code.
    EXPECT_EQ(2, std::count(core.events.begin(), core.events.end(), timed_out));
}

// An app that answers the CONNECT with a refusal is reported with its code
// and never counted as connected.
TEST_F(DeviceClientTest, ARefusedConnackIsReportedAndConnectsNothing)
{
    app->Advertise(0x2A);
    ASSERT_FALSE(app->ReceiveType(MQTTSN_CONNECT).empty());
    std::vector<uint8_t> refusal;
    // The CONNACK carries MQTTSN_RC_CONGESTION instead of acceptance.
    MQTTSNCodec::SerializeConnack(MQTTSN_RC_CONGESTION, refusal);
    app->Send(refusal);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(core.mutex);
        return !core.events.empty();
    }));
    {
        std::lock_guard<std::mutex> guard(core.mutex);
        // The refusal is packed as kEventRefused * 1000 minus the return code and is the only
        // event.
        EXPECT_EQ(std::vector<int>{IZarniLocalDeviceCallback::kEventRefused * 1000 - MQTTSN_RC_CONGESTION},
                  core.events);
    }
    EXPECT_EQ(0, core.connects.load());
    // No SUBSCRIBE follows within 300 ms.
    EXPECT_TRUE(app->NothingOfType(MQTTSN_SUBSCRIBE, 300));
}

TEST_F(DeviceClientTest, DiscoveryModeAnswersItsOwnProductAndConnectsOnRequest)
{
    client->SetDeviceDetectedMode(6);
    // ADVERTISE is not followed in this mode.
    app->Advertise(0x2A);
    // Mode 6 was set above, and the ADVERTISE just sent brings no CONNECT within 300 ms.
    EXPECT_TRUE(app->NothingOfType(MQTTSN_CONNECT, 300));
    ZarniDiscoveryPacket::DeviceDetected probe;
    probe.packet_id = 5;
    probe.port = 4321;
    probe.frame_type = 2;
    probe.product_id = "other";
    app->Send(ZarniDiscoveryPacket::SerializeDeviceDetected(probe));
    probe.product_id = "prod-1";
    // The first probe names another product and gets no response, so the single Receive below
    // reads the answer to this one.
    app->Send(ZarniDiscoveryPacket::SerializeDeviceDetected(probe));
    Data response = app->Receive();
    int offset = 0;
    int length = 0;
    ASSERT_EQ(ZarniDiscoveryPacket::kDeviceResponse,
              ZarniDiscoveryPacket::DecodeHeader(response.data(), static_cast<int>(response.size()), &offset, &length));
    ZarniDiscoveryPacket::DeviceResponse parsed;
    ASSERT_EQ(0, ZarniDiscoveryPacket::ParseDeviceResponse(response.data() + offset + 4, length, parsed));
    EXPECT_EQ(5, parsed.packet_id);
    EXPECT_EQ(4321, parsed.port);
    EXPECT_EQ("prod-1", parsed.product_id);
    // The mac comes from the identity, in lower case; the packet id and port are echoed from the
    // probe.
    EXPECT_EQ("a1b2c3d4e5f6", Hex(Data(parsed.mac.begin(), parsed.mac.end())));

    ZarniDiscoveryPacket::ConnectRequest request;
    request.packet_id = 6;
    // The connect request names the app's own port, and the device connects to it there.
    request.port = app->Port();
    request.gateway_id = 0x33;
    app->Send(ZarniDiscoveryPacket::SerializeConnectRequest(request));
    EXPECT_FALSE(app->AcceptConnect().empty());
    EXPECT_EQ(1, client->GetLocalAppCount());
}


namespace {

// Datagrams cannot grow memory: connections beyond the cap are refused, and
// retired ones are kept only up to theirs.
TEST_F(DeviceClientTest, ConnectionsAndRetiredConnectionsAreBounded)
{
    // Long keep-alive times keep every connection alive while the table fills.
    client->SetKeepAliveTimes(30000, 75000, 600000);
    std::vector<std::unique_ptr<LocalTestApp>> apps;
    for (int i = 0; i < ZarniSNDeviceClient::kMaxConnections; ++i) {
        apps.push_back(std::make_unique<LocalTestApp>(server.GetBoundPort()));
        apps.back()->Advertise(static_cast<uint8_t>(i));
        ASSERT_FALSE(apps.back()->ReceiveType(MQTTSN_CONNECT).empty()) << i;
    }
    LocalTestApp one_more(server.GetBoundPort());
    one_more.Advertise(0x77);
    // The app past kMaxConnections gets no CONNECT, and the count stays at the cap.
    EXPECT_TRUE(one_more.NothingOfType(MQTTSN_CONNECT, 300));
    EXPECT_EQ(ZarniSNDeviceClient::kMaxConnections, client->GetLocalAppCount());

    // All of them time out; then as many again.
    client->SetKeepAliveTimes(30000, 75000, 1);
    // The keep-alive times were just changed so that the last one is 1, and every connection then
    // times out.
    ASSERT_TRUE(WaitUntil([&] { return client->GetLocalAppCount() == 0; }));
    for (int i = 0; i < 20; ++i) {
        LocalTestApp app(server.GetBoundPort());
        app.Advertise(0x55);
        ASSERT_FALSE(app.ReceiveType(MQTTSN_CONNECT).empty());
        // Each new app connects and is dropped before the next one starts, so retired entries pile
        // up while live ones stay at zero.
        ASSERT_TRUE(WaitUntil([&] { return client->GetLocalAppCount() == 0; }));
    }
    EXPECT_EQ(ZarniSNDeviceClient::kMaxConnections + 20, core.disconnects.load());
    // After kMaxConnections + 20 drops, the client holds at most kMaxRetired retired connections.
    EXPECT_LE(client->GetRetiredCount(), ZarniSNDeviceClient::kMaxRetired);
}

} // namespace

namespace {

// An app that names no version gets its handshake topics by SUBSCRIBE and
// REGISTER rather than by ids agreed in advance, and its pairing topics
// likewise after the pairing handshake.
TEST_F(DeviceClientTest, AVersion5AppGetsItsTopicsSubscribedAndRegistered)
{
    std::string id = Connect();
    // This request has no version byte and still gets an information answer.
    app->Publish(Topic(E_LOCAL_TOPIC_INFO_GET, id), Frame(1, {0x01, 0x02}));
    EXPECT_FALSE(app->ReceivePublish(Topic(E_LOCAL_TOPIC_INFO_GET_RESULT, id)).empty());
    for (eLocalTopicType type : {E_LOCAL_TOPIC_PAIRING_HANDSHAKE, E_LOCAL_TOPIC_DISCONNECT, E_LOCAL_TOPIC_SESSION_HANDSHAKE}) {
        EXPECT_TRUE(app->WaitForTopic(Topic(type, id), true)) << type;
        // Each such topic's id must differ from its fixed topic id.
        EXPECT_NE(app->subscribed[Topic(type, id)], ZarniLocalTopic::FixedTopicId(type));
    }
    for (eLocalTopicType type : {E_LOCAL_TOPIC_PAIRING_HANDSHAKE_RESULT, E_LOCAL_TOPIC_SESSION_HANDSHAKE_RESULT}) {
        EXPECT_TRUE(app->WaitForTopic(Topic(type, id), false)) << type;
    }
    ZarniMQTTSNSession pairing(E_SESSION_PAIRING);
    Data answer = PairingHandshake(id, pairing, SimpleDHKey::kStrong);
    ASSERT_GE(answer.size(), 11u);
    // Byte 2 is the result, 0 here. Bytes 3 to 10 are eight bytes whose hex names the pairing
    // topics.
    EXPECT_EQ(0, answer[2]);
    const std::string hex = Hex(Data(answer.begin() + 3, answer.begin() + 11));
    EXPECT_TRUE(app->WaitForTopic(Topic(E_LOCAL_TOPIC_PAIRING, hex), true));
    EXPECT_TRUE(app->WaitForTopic(Topic(E_LOCAL_TOPIC_PAIRING_RESULT, hex), false));
}

} // namespace

} // namespace
