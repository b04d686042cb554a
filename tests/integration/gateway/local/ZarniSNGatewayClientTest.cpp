/*
 * Integration tests put a ZarniSNDeviceClient and a ZarniSNGatewayClient on two loopback UDP
 * servers. The gateway side finds the device side, pairs with it, opens a session and fetches a
 * ticket, all through the real protocol. DeviceCore accepts every pairing and issues ticket
 * 87654321. GatewayEvents records what the gateway reports, under one mutex, for WaitUntil to
 * poll. Other tests speak MQTT-SN straight at the gateway from a LocalTestApp and check three
 * things: error codes for calls on unknown or unready devices, replacement of a connection from
 * the same address, and the bounds on a device's topic names and tables.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "HexBytes.h"
#include "LocalTestApp.h"
#include "WaitUntil.h"
#include "XUdpServer.h"
#include "ZarniCore_Device.h"
#include "ZarniDiscoveryPacket.h"
#include "ZarniSNDeviceClient.h"
#include "ZarniSNClientCache.h"
#include "ZarniSNGatewayClient.h"

namespace {

// The device's core: pairing ids from 1, ticket 87654321.
class DeviceCore : public IZarniLocalDeviceCallback {
public:
    void OnInterfaceLocalDeviceEvent(const ZarniLocalDeviceEvent&) override {}
    void OnInterfaceLocalAppConnect(IZarniLocalApp*) override {}
    void OnInterfaceLocalAppDisconnect(IZarniLocalApp*, int) override {}
    void OnInterfaceLocalAppSessionOpen(IZarniLocalApp*) override { ++sessions; }
    void OnInterfaceLocalAppSessionClose(IZarniLocalApp*, int) override {}
    void OnInterfaceTopicRegister(IZarniLocalApp*, const char*, int) override {}
    void OnInterfaceTopicPublish(IZarniLocalApp*, const char*, int) override {}
    void OnInterfaceRecvMessage(IZarniLocalApp*, const char*, const unsigned char*, int) override {}
    // New pairing ids count up from 1; commit returns 0, and any other event reads the current id.
    int OnLocalGetPairIdEvent(int event) override { return event == kPairIdNext ? ++last : (event == kPairIdCommit ? 0 : last.load()); }
    int OnLocalPairEvent(int, const ZarniPairingInfo&) override { return 0; }
    int OnLocalTicketEvent(int event, ZarniCore_DeviceTicket& record) override
    {
        if (event == E_DEVICE_TICKET_NEW) {
            // Only a new ticket is filled in; other ticket events leave the record untouched and
            // still return 0.
            record.SetValue(87654321);
        }
        return 0;
    }
    int OnLocalDataPointSet(const unsigned char*, int) override { return 0; }
    int OnLocalDataPointGet(const std::vector<int>&, std::vector<unsigned char>&) override { return 0; }

    std::atomic<int> sessions{0};
    std::atomic<int> last{0};
};

// What the gateway side reports.
class GatewayEvents : public IZarniSNGatewayClientCallback {
public:
    void OnSNDeviceEvent(int event, const std::string& client_id, int code) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Device events are kept as event:client:code strings.
        devices.push_back(std::to_string(event) + ":" + client_id + ":" + std::to_string(code));
        // The information event also keeps the client id, which WaitForInfo polls for.
        if (event == kDeviceInfo) {
            info_client = client_id;
        }
    }
    void OnSNPairingEvent(int event, const std::string&, const ZarniPairingInfo* info) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        pairing_events.push_back(event);
        // A copy is made only when info is given, so paired holds the last info reported.
        if (info) {
            paired = std::make_unique<ZarniPairingInfo>(*info);
        }
    }
    void OnSNSessionState(int state, const std::string&, const std::string& session) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        states.push_back(state);
        session_id = session;
    }
    void OnSNTicketEvent(int result, const std::string&, uint32_t value) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ticket_result = result;
        ticket = value;
    }
    // Takes a pointer to one of the int vectors, so one helper can search either pairing_events or
    // states under the lock.
    bool Has(std::vector<int> GatewayEvents::*list, int value)
    {
        std::lock_guard<std::mutex> guard(mutex);
        const auto& v = this->*list;
        return std::find(v.begin(), v.end(), value) != v.end();
    }

    std::mutex mutex;
    std::vector<std::string> devices;
    std::string info_client;
    std::vector<int> pairing_events;
    std::unique_ptr<ZarniPairingInfo> paired;
    std::vector<int> states;
    std::string session_id;
    int ticket_result = 0;
    uint32_t ticket = 0;
};

// Two hubs on loopback: one's device side, the other's gateway side, each
// on its own UDP socket; the gateway side advertises to the device's port.
class GatewayClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, device_server.Start(0));
        ASSERT_EQ(0, gateway_server.Start(0));
        // Broadcasts go to loopback so the gateway's advertising reaches the device server.
        gateway_server.SetBroadcastAddress("127.0.0.1");
        device = std::make_unique<ZarniSNDeviceClient>(&device_server);
        ZarniSNDeviceClient::Identity identity;
        identity.product_id = "hub-pid";
        identity.mac_hex = "0A0B0C0D0E0F";
        identity.device_id = 77;
        device->SetIdentity(identity);
        // A master hub: mode 0, slave mark 1.
        device->SetGatewayModeAndSlaverMark(0, 1);
        // Legacy keys are off on the device, so the gateway must pair with the strong form.
        device->SetLegacyKeys(false);
        device->SetLocalDeviceCallback(&device_core);
        device->LocalDeviceStart();
        gateway = std::make_unique<ZarniSNGatewayClient>(&gateway_server);
        gateway->SetCallback(&events);
        gateway->SetGatewayPID("hub-pid");
        // The gateway is given the device server's bound port to reach the device.
        gateway->SetMasterPort(device_server.GetBoundPort());
        gateway->StartSNClient();
    }
    void TearDown() override
    {
        // The gateway is destroyed before the device.
        gateway.reset();
        device.reset();
    }

    std::string WaitForInfo()
    {
        // Waits up to 10000 ms; on timeout the returned id is empty.
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> guard(events.mutex);
            return !events.info_client.empty();
        }, 10000));
        std::lock_guard<std::mutex> guard(events.mutex);
        return events.info_client;
    }

    XUdpServer device_server;
    XUdpServer gateway_server;
    DeviceCore device_core;
    GatewayEvents events;
    std::unique_ptr<ZarniSNDeviceClient> device;
    std::unique_ptr<ZarniSNGatewayClient> gateway;
};

TEST_F(GatewayClientTest, ASlaveFindsItsMasterPairsAndOpensASession)
{
    CapturedLog::Install();
    // Both discovery modes are run end to end, each set alike on both sides. Both sides are
    // restarted at the end of each pass.
    for (int mode : {5, 6}) {
        SCOPED_TRACE(mode);
        device->SetDeviceDetectedMode(mode);
        gateway->SetDetectedMode(mode);
        gateway->StartAppAdvertise();
        std::string client_id = WaitForInfo();
        // The client id reported with the information is the device's own.
        EXPECT_EQ(device->GetMQTTSNClientID(), client_id);
        // A master's information ends the advertising.
        EXPECT_FALSE(gateway->IsAdvertising());

        ASSERT_EQ(0, gateway->LocalPair(client_id));
        // Pairing event 3 is awaited before paired is copied, and the device must hold a pairing
        // with the same id.
        ASSERT_TRUE(WaitUntil([&] { return events.Has(&GatewayEvents::pairing_events, 3); }));
        ZarniPairingInfo info = *events.paired;
        EXPECT_TRUE(device->FindPairingInfo(info.GetPairingID()));

        ASSERT_EQ(0, gateway->LocalOpenSession(client_id, info));
        // The gateway reports session state 3, and the device's core sees a session open.
        ASSERT_TRUE(WaitUntil([&] { return events.Has(&GatewayEvents::states, 3); }));
        EXPECT_TRUE(WaitUntil([&] { return device_core.sessions > 0; }));
        // The signature keys every session: never in the log.
        unsigned short length = 0;
        const unsigned char* signature = info.GetPairingSignature(length);
        // HoldsHexOf searches the captured log for the signature's bytes written as hex.
        EXPECT_FALSE(CapturedLog::HoldsHexOf(signature, length));
        // With a session open, a second pairing is refused with ZARNI_ERR_SESSION_EXISTS.
        EXPECT_EQ(ZARNI_ERR_SESSION_EXISTS, gateway->LocalPair(client_id));

        ASSERT_EQ(0, gateway->LocalGetTicket(client_id));
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> guard(events.mutex);
            // The ticket reaches the gateway as the device core's 87654321.
            return events.ticket == 87654321u;
        }));

        // Start again for the other discovery mode.
        device->LocalDeviceStop();
        gateway->StopSNClient();
        {
            // Recorded state is cleared before the restart, so the next mode's waits see only its
            // own events.
            std::lock_guard<std::mutex> guard(events.mutex);
            events.info_client.clear();
            events.pairing_events.clear();
            events.states.clear();
            events.ticket = 0;
        }
        device_core.sessions = 0;
        device->LocalDeviceStart();
        gateway->StartSNClient();
    }
}

TEST_F(GatewayClientTest, OperationsOnUnknownDevicesAndWrongOrder)
{
    // A client id never seen gives no pairing device for LocalPair and no local app for
    // LocalGetTicket.
    EXPECT_EQ(ZARNI_ERR_NO_PAIRING_DEVICE, gateway->LocalPair("0000000000000000"));
    EXPECT_EQ(ZARNI_ERR_NO_LOCAL_APP, gateway->LocalGetTicket("0000000000000000"));
    gateway->StartAppAdvertise();
    std::string client_id = WaitForInfo();
    // A device known from its information but without a session is refused a ticket.
    EXPECT_EQ(ZARNI_ERR_NO_SESSION, gateway->LocalGetTicket(client_id));
    gateway_server.Stop();
    // With the gateway's socket stopped, pairing fails at the send.
    EXPECT_EQ(ZARNI_ERR_SEND_FAILED, gateway->LocalPair(client_id));
}

// A device that connects again from the same address and port replaces its
// old connection rather than adding one.
TEST_F(GatewayClientTest, ANewConnectFromTheSameAddressReplacesTheOld)
{
    LocalTestApp device_side(gateway_server.GetBoundPort());
    // Five CONNECTs come from one socket with client ids dev0 to dev4, and each is acknowledged.
    for (int i = 0; i < 5; ++i) {
        MQTTSNConnect connect;
        connect.flags.clean_session = true;
        connect.duration = 30;
        connect.client_id = "dev" + std::to_string(i);
        std::vector<uint8_t> out;
        MQTTSNCodec::SerializeConnect(connect, out);
        device_side.Send(out);
        EXPECT_FALSE(device_side.ReceiveType(MQTTSN_CONNACK).empty());
    }
    // Only the last connection, dev4, remains.
    EXPECT_EQ(1, gateway->GetClientCount());
    EXPECT_TRUE(gateway->HasClient("dev4"));
    EXPECT_FALSE(gateway->HasClient("dev0"));
}

// What one device may make the gateway side keep is bounded: names past
// 255 bytes are not supported, and each table holds 64 topics.
TEST_F(GatewayClientTest, TopicNamesAndTablesOfADeviceAreBounded)
{
    LocalTestApp device_side(gateway_server.GetBoundPort());
    MQTTSNConnect connect;
    connect.flags.clean_session = true;
    connect.duration = 30;
    connect.client_id = "bounded";
    std::vector<uint8_t> out;
    MQTTSNCodec::SerializeConnect(connect, out);
    device_side.Send(out);
    ASSERT_FALSE(device_side.ReceiveType(MQTTSN_CONNACK).empty());

    uint16_t msg_id = 0;
    // The prefix names n and is padded with 'x' up to length. resize also truncates, so name(10,
    // 99) is $zarni/dev, which the last two calls use.
    auto name = [](size_t length, int n) {
        std::string text = "$zarni/device/bounded/" + std::to_string(n) + "/";
        text.resize(length, 'x');
        return text;
    };
    auto registered = [&](const std::string& topic) {
        MQTTSNRegister reg;
        // Each request takes the next msg_id, and the answer must echo it.
        reg.msg_id = ++msg_id;
        reg.topic_name = topic;
        std::vector<uint8_t> frame;
        MQTTSNCodec::SerializeRegister(reg, frame);
        device_side.Send(frame);
        std::vector<uint8_t> answer = device_side.ReceiveType(MQTTSN_REGACK);
        MQTTSNAck ack;
        EXPECT_EQ(0, MQTTSNCodec::DeserializeRegack(answer.data(), static_cast<int>(answer.size()), ack));
        EXPECT_EQ(msg_id, ack.msg_id);
        return ack;
    };
    auto subscribed = [&](const std::string& topic) {
        MQTTSNSubscribe request;
        request.msg_id = ++msg_id;
        request.topic_name = topic;
        std::vector<uint8_t> frame;
        MQTTSNCodec::SerializeSubscribe(request, frame);
        device_side.Send(frame);
        std::vector<uint8_t> answer = device_side.ReceiveType(MQTTSN_SUBACK);
        MQTTSNSuback ack;
        EXPECT_EQ(0, MQTTSNCodec::DeserializeSuback(answer.data(), static_cast<int>(answer.size()), ack));
        EXPECT_EQ(msg_id, ack.msg_id);
        return ack;
    };

    // One byte past kMaxTopicName, and far past it, are refused as not supported with topic id 0,
    // both as REGISTER and as SUBSCRIBE.
    for (size_t length : {ZarniSNClientCache::kMaxTopicName + 1, size_t{4000}}) {
        SCOPED_TRACE(length);
        MQTTSNAck reg = registered(name(length, 0));
        EXPECT_EQ(0, reg.topic_id);
        EXPECT_EQ(MQTTSN_RC_NOT_SUPPORTED, reg.return_code);
        MQTTSNSuback sub = subscribed(name(length, 0));
        EXPECT_EQ(0, sub.topic_id);
        EXPECT_EQ(MQTTSN_RC_NOT_SUPPORTED, sub.return_code);
    }
    // Names of exactly kMaxTopicName bytes, made distinct by n, fill both tables to kMaxTopics.
    for (int n = 0; n < ZarniSNClientCache::kMaxTopics; ++n) {
        MQTTSNAck reg = registered(name(ZarniSNClientCache::kMaxTopicName, n));
        ASSERT_NE(0, reg.topic_id) << n;
        MQTTSNSuback sub = subscribed(name(ZarniSNClientCache::kMaxTopicName, n));
        ASSERT_NE(0, sub.topic_id) << n;
    }
    // With both tables full, one more register is answered CONGESTION and one more subscribe
    // INVALID_TOPIC_ID.
    EXPECT_EQ(MQTTSN_RC_CONGESTION, registered(name(10, 99)).return_code);
    EXPECT_EQ(MQTTSN_RC_INVALID_TOPIC_ID, subscribed(name(10, 99)).return_code);
}

} // namespace
