#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BaseMessenger.h"
#include "CapturedLog.h"
#include "CoreDatabase.h"
#include "DatabaseSchema.h"
#include "HexBytes.h"
#include "LocalTestApp.h"
#include "LocalTestFrames.h"
#include "ModuleDatabase.h"
#include "OfflineCoreSettings.h"
#include "Property.h"
#include "SettingKeys.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "WireReader.h"
#include "XUdpServer.h"
#include "ZarniGatewayCore.h"
#include "ZarniLocalTopic.h"
#include "ZarniMQTTClientManager.h"
#include "ZarniMQTTSNTopicFrame.h"
#include "ZarniProductManager.h"
#include "ZarniSNDeviceClient.h"
#include "ZarniSubDevice.h"

namespace {

using namespace local_test;

constexpr char kProduct[] = "prod-lamp-01";
constexpr char kMacOne[] = "00158D00A001";
constexpr char kMacTwo[] = "00158D00A002";
constexpr char kSkipped[] = "Prepare SubDevice Topic skipped: the app or the device is gone";

// Gateway topic ids the test app names in its session handshake (from 200,
// in the device side's order).
constexpr uint8_t kHandshakeNoSession = 100;
constexpr uint16_t kModuleId = 200;
constexpr uint16_t kResultId = 201;
constexpr uint16_t kEventId = 202;
constexpr uint16_t kSubDeviceId = 203;

enum Payload {
    kHandshake = 22,
    kHandshakeAnswer = 23,
    kCategoryAdd = 53,
    kCategoryAddAnswer = 54,
};

std::string GatewayTopic(const char* pattern, const std::string& session_hex)
{
    return ZarniLocalTopic::FillTemplate(pattern, session_hex);
}

// Holds the message centre's thread in one of its deliveries, so that what
// the core posts meanwhile waits until the test lets it go.
class CentreGate : public BaseMessenger {
public:
    static constexpr int kMessengerId = 0x7A01;

    CentreGate() : BaseMessenger(kMessengerId) {}
    ~CentreGate() override
    {
        Release();
        Uninit();
    }

    // Returns once the centre's thread is inside the gate.
    bool Hold()
    {
        if (PostMessage(1) != 0) {
            return false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
    }

    void Release()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    int OnPostMessage(int, void*, void*) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

// An app with its gateway session; the gateway topics on the ids it named.
struct SessionApp {
    std::unique_ptr<LocalTestApp> app;
    std::string client_id;
    std::unique_ptr<ZarniPairingInfo> pairing;
    std::unique_ptr<ZarniMQTTSNSession> session;
    std::string hex;

    std::string RawSessionId() const { return std::string(reinterpret_cast<const char*>(session->GetSessionID()), 8); }

    Data Key() const
    {
        Data key(16);
        session->GetSimpleDHSecretKeyMD5(key.data());
        return key;
    }

    void Send(const char* pattern, int type, const Data& body)
    {
        const std::string topic = GatewayTopic(pattern, hex);
        const Data frame = Frame(type, body);
        const Data key = Key();
        ZarniMQTTSNTopicEncrypt sealed(nullptr, topic.c_str(), frame.data(), static_cast<int>(frame.size()), true,
                                       key.data());
        ASSERT_GT(sealed.PayloadLen(), 0);
        app->Publish(topic, Data(sealed.Payload(), sealed.Payload() + sealed.PayloadLen()));
    }

    // The next answer's payload; its type must be the one given.
    Data Answer(int type)
    {
        const std::string topic = GatewayTopic("$zarni/gateway/session/{sessionId/deviceId}/result", hex);
        const Data raw = app->ReceivePublish(topic);
        const Data key = Key();
        ZarniMQTTSNTopicDecrypt opened(nullptr, topic.c_str(), raw.data(), static_cast<int>(raw.size()), true,
                                       key.data());
        EXPECT_EQ(type, opened.GetPayloadType());
        return Data(opened.Payload(), opened.Payload() + opened.PayloadLen());
    }
};

Data Head(uint32_t message_id)
{
    Data head;
    Put32(head, message_id);
    Put16(head, static_cast<uint16_t>(message_id));
    return head;
}

Data DeviceReference(const std::string& mac_hex, const std::string& product_id)
{
    const Data mac = FromHex(mac_hex);
    Data out;
    out.push_back(static_cast<uint8_t>(mac.size()));
    out.insert(out.end(), mac.begin(), mac.end());
    out.push_back(static_cast<uint8_t>(product_id.size()));
    out.insert(out.end(), product_id.begin(), product_id.end());
    return out;
}

// The real core with its device side on a real UDP socket, its databases in
// a temporary folder and two sub-devices that are online.
class LocalAppSubDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::Clear();
        UseOfflineCoreSettings(dir_.path(), 1);
        ASSERT_EQ(0, DatabaseSchema::InitCoreDBAndTables());
        ASSERT_EQ(0, DatabaseSchema::InitDeviceDBAndTables());
        ASSERT_EQ(0, DatabaseSchema::InitModuleDBAndTables());
        ASSERT_EQ(0, XUdpServer::GetInstance()->Start(0));
        core_ = std::make_unique<ZarniGatewayCore>();
        core_->InitGateway("prod-gateway", "key", "A1B2C3D4E5F6", "SN1", "", "", "token");
        ASSERT_NE(nullptr, core_->GetLocalDevice());
        core_->GetLocalDevice()->LocalDeviceStart();
        ZarniSubDeviceManager& devices = core_->GetSubDeviceManager();
        ASSERT_EQ(0, devices.AddSubDevice(kProduct, kMacOne, ZarniSubDevice::E_STATE_ONLINE, nullptr, false));
        ASSERT_EQ(0, devices.AddSubDevice(kProduct, kMacTwo, ZarniSubDevice::E_STATE_ONLINE, nullptr, false));
    }

    void TearDown() override
    {
        gate_.reset();
        apps_.clear();
        core_.reset();
        XUdpServer::FreeInstance();
        ZarniProductManager::FreeInstance();
        CoreDatabase::FreeInstance();
        // Open, it would keep this test's module.db, whose folder goes now.
        ModuleDatabase::FreeInstance();
        ZarniMQTTClientManager::FreeInstance();
        Property::GetInstance()->SetProperty(PropertyKey::kDbPath, "");
    }

    // A new app, paired, with a version 6 session on pre-assigned ids.
    SessionApp& OpenApp()
    {
        SessionApp entry;
        entry.app = std::make_unique<LocalTestApp>(XUdpServer::GetInstance()->GetBoundPort());
        entry.client_id = entry.app->Connect(core_->GetLocalDevice()->GetMQTTSNClientID());
        entry.app->AskInfoV6(entry.client_id);
        entry.pairing = std::make_unique<ZarniPairingInfo>(entry.app->Pair(entry.client_id, SimpleDHKey::kStrong));
        apps_.push_back(std::make_unique<SessionApp>(std::move(entry)));
        NewSession(*apps_.back());
        return *apps_.back();
    }

    // The app opens a session again, which closes the one it had: the
    // topics named after that one go, and their ids are taken again.
    static void NewSession(SessionApp& entry)
    {
        for (auto* topics : {&entry.app->subscribed, &entry.app->registered}) {
            for (auto it = topics->begin(); it != topics->end();) {
                it = !entry.hex.empty() && it->first.find(entry.hex) != std::string::npos ? topics->erase(it)
                                                                                           : std::next(it);
            }
        }
        entry.session = entry.app->OpenSession(entry.client_id, *entry.pairing, SimpleDHKey::kStrong);
        EXPECT_TRUE(entry.session);
        if (!entry.session) {
            return;
        }
        entry.hex = entry.session->GetSessionIDHex();
        entry.app->subscribed[GatewayTopic("$zarni/gateway/{sessionId/deviceId}/module", entry.hex)] = kModuleId;
        entry.app->subscribed[GatewayTopic("$zarni/gateway/{sessionId/deviceId}/subdevice", entry.hex)] = kSubDeviceId;
        entry.app->registered[GatewayTopic("$zarni/gateway/session/{sessionId/deviceId}/result", entry.hex)] =
            kResultId;
        entry.app->registered[GatewayTopic("$zarni/gateway/{sessionId/deviceId}/event", entry.hex)] = kEventId;
    }

    // A sub-device handshake's result; the sub-session id in hex when 0.
    static uint8_t HandshakeResult(SessionApp& app, const std::string& mac_hex, uint32_t message_id,
                                   std::string* sub_session_hex = nullptr)
    {
        Data body = Head(message_id);
        const Data reference = DeviceReference(mac_hex, kProduct);
        body.insert(body.end(), reference.begin(), reference.end());
        app.Send("$zarni/gateway/{sessionId/deviceId}/subdevice", kHandshake, body);
        const Data answer = app.Answer(kHandshakeAnswer);
        WireReader reader(answer.data(), static_cast<int>(answer.size()));
        EXPECT_EQ(message_id, reader.U32());
        reader.U16();
        const uint8_t result = reader.Byte();
        if (result == 0 && sub_session_hex) {
            *sub_session_hex = Hex(reader.Bytes(8));
            reader.Bytes(16);
        }
        EXPECT_FALSE(reader.Failed());
        return result;
    }

    // A sub-device handshake; the sub-session id in hex, empty when refused.
    std::string Handshake(SessionApp& app, const std::string& mac_hex, uint32_t message_id)
    {
        std::string sub_session;
        const uint8_t result = HandshakeResult(app, mac_hex, message_id, &sub_session);
        if (result != 0) {
            ADD_FAILURE() << "handshake refused with " << static_cast<int>(result);
            return std::string();
        }
        return sub_session;
    }

    static void WaitForTopicsOf(LocalTestApp& app, const std::string& sub_session_hex)
    {
        for (const auto& topic : ZarniSubDevice::SessionRequestTopics(sub_session_hex)) {
            ASSERT_TRUE(app.WaitForTopic(topic.first, true)) << topic.first;
        }
        for (const auto& topic : ZarniSubDevice::SessionAnswerTopics(sub_session_hex)) {
            ASSERT_TRUE(app.WaitForTopic(topic.first, false)) << topic.first;
        }
    }

    // Every topic of a sub-session the app was asked to subscribe or
    // register.
    static int TopicsOf(const LocalTestApp& app, const std::string& sub_session_hex)
    {
        int count = 0;
        for (const auto* topics : {&app.subscribed, &app.registered}) {
            for (const auto& entry : *topics) {
                count += entry.first.find(sub_session_hex) != std::string::npos ? 1 : 0;
            }
        }
        return count;
    }

    ZarniSubDeviceManager::DevicePtr Device(const char* mac_hex)
    {
        ZarniSubDeviceManager::DevicePtr device;
        core_->GetSubDeviceManager().FindSubDeviceByMac(mac_hex, &device);
        return device;
    }

    TempDir dir_;
    std::unique_ptr<ZarniGatewayCore> core_;
    std::vector<std::unique_ptr<SessionApp>> apps_;
    std::unique_ptr<CentreGate> gate_;
};

// Handshakes whose topic preparation is still waiting when their app
// leaves, or their sub-device is deleted: the preparation is skipped for
// them and done for the pair that is still there.
TEST_F(LocalAppSubDeviceTest, TopicPreparationSkipsAppsAndDevicesGoneMeanwhile)
{
    SessionApp& leaving = OpenApp();
    SessionApp& staying = OpenApp();
    gate_ = std::make_unique<CentreGate>();
    ASSERT_TRUE(gate_->Hold());

    const std::string of_leaving_app = Handshake(leaving, kMacOne, 1);
    const std::string of_deleted_device = Handshake(staying, kMacTwo, 2);
    const std::string of_live_pair = Handshake(staying, kMacOne, 3);
    ASSERT_FALSE(of_leaving_app.empty());
    ASSERT_FALSE(of_deleted_device.empty());
    ASSERT_FALSE(of_live_pair.empty());

    std::vector<uint8_t> disconnect;
    MQTTSNCodec::SerializeDisconnect(0, disconnect);
    leaving.app->Send(disconnect);
    ASSERT_TRUE(WaitUntil([&] { return !core_->IsLocalAppConnected(leaving.RawSessionId()); }));
    ASSERT_EQ(0, core_->GetSubDeviceManager().DeleteSubDevice(kProduct, kMacTwo, true, false));
    ASSERT_EQ(nullptr, Device(kMacTwo));
    EXPECT_EQ(0, CapturedLog::Count(kSkipped));

    gate_->Release();
    for (const auto& topic : ZarniSubDevice::SessionRequestTopics(of_live_pair)) {
        EXPECT_TRUE(staying.app->WaitForTopic(topic.first, true)) << topic.first;
    }
    for (const auto& topic : ZarniSubDevice::SessionAnswerTopics(of_live_pair)) {
        EXPECT_TRUE(staying.app->WaitForTopic(topic.first, false)) << topic.first;
    }
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::Count(kSkipped) == 2; }));
    EXPECT_TRUE(CapturedLog::Contains(std::string("Prepare ") + kMacOne + " SubDevice Topic!"));

    // The skipped ones sent nothing: what they would have sent was sent on
    // the centre's thread before the lines above were logged.
    EXPECT_TRUE(staying.app->NothingOfType(MQTTSN_SUBSCRIBE, 100));
    EXPECT_TRUE(leaving.app->NothingOfType(MQTTSN_SUBSCRIBE, 100));
    EXPECT_EQ(0, TopicsOf(*staying.app, of_deleted_device));
    EXPECT_EQ(0, TopicsOf(*leaving.app, of_leaving_app));
    EXPECT_EQ(8, TopicsOf(*staying.app, of_live_pair));
}

// An app session holds at most kLocalAppSubDeviceSessionsMax sub-device
// sessions, each with its eight topics on the app's connection: one more is
// refused (100) rather than answered 0 and left without topics. A new
// session of the app drops the old one's sub-device sessions and their
// topics, and has room for as many again.
TEST_F(LocalAppSubDeviceTest, SubDeviceSessionsOfAnAppAreBoundedAndGoWithItsSession)
{
    std::vector<std::string> macs = {kMacOne, kMacTwo};
    for (int i = 0; static_cast<int>(macs.size()) <= kLocalAppSubDeviceSessionsMax; ++i) {
        char mac[24];
        snprintf(mac, sizeof mac, "00158D00B%03X", i);
        macs.push_back(mac);
        ASSERT_EQ(0, core_->GetSubDeviceManager().AddSubDevice(kProduct, mac, ZarniSubDevice::E_STATE_ONLINE,
                                                               nullptr, false));
    }
    SessionApp& app = OpenApp();
    uint32_t message_id = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> sub_sessions;
        // In batches, each one's topics taken before the next: the test
        // app's socket would drop a burst of all of them, and the device
        // side gives a topic up after three tries.
        constexpr int kBatch = 8;
        for (int i = 0; i < kLocalAppSubDeviceSessionsMax; ++i) {
            sub_sessions.push_back(Handshake(app, macs[i], ++message_id));
            ASSERT_FALSE(sub_sessions.back().empty()) << i;
            if ((i + 1) % kBatch == 0) {
                for (int j = i + 1 - kBatch; j <= i; ++j) {
                    ASSERT_NO_FATAL_FAILURE(WaitForTopicsOf(*app.app, sub_sessions[j]));
                }
            }
        }
        EXPECT_EQ(kHandshakeNoSession, HandshakeResult(app, macs.back(), ++message_id));
        // A device that holds a session of the app already takes no more room.
        std::string again;
        EXPECT_EQ(0, HandshakeResult(app, macs[0], ++message_id, &again));
        EXPECT_EQ(sub_sessions[0], again);
        NewSession(app);
        ASSERT_TRUE(app.session);
    }
}

// Device topics that name a sub-device by client id reach that sub-device,
// which answers neither information requests nor session handshakes: they
// never fall through to the gateway's own topics. The gateway's device side
// answers its own client id's topics first, so its pairing and sessions go
// on even when a sub-device carries the same client id.
TEST_F(LocalAppSubDeviceTest, ClientIdTopicsOfSubDevicesGoToTheSubDevice)
{
    const std::string client_id = Device(kMacOne)->GetDeviceClientID();
    ASSERT_EQ(16u, client_id.size());
    const Data frame = Frame(1, {0x00, 0x01, 6});

    const std::string other = "0123456789abcdef";
    struct Case {
        eLocalTopicType type;
        std::string id;
        bool no_session_logged;
        bool unknown_logged;
    };
    const Case cases[] = {
        {E_LOCAL_TOPIC_INFO_GET, client_id, false, false},
        {E_LOCAL_TOPIC_SESSION_HANDSHAKE, client_id, true, false},
        {E_LOCAL_TOPIC_INFO_GET, other, false, true},
        {E_LOCAL_TOPIC_SESSION_HANDSHAKE, other, false, true},
    };
    for (const Case& c : cases) {
        const std::string topic = ZarniLocalTopic::MakeTopic(c.type, c.id);
        CapturedLog::Clear();
        core_->OnInterfaceRecvMessage(nullptr, topic.c_str(), frame.data(), static_cast<int>(frame.size()));
        EXPECT_EQ(c.no_session_logged,
                  CapturedLog::Contains("ZarniSubDevice::OnRecvLocalMessage can't get topic session id with topic name " +
                                        topic))
            << topic;
        EXPECT_EQ(c.unknown_logged, CapturedLog::Contains("ZarniGatewayCore get unknown topic type " + topic)) << topic;
    }

    const std::string own = core_->GetLocalDevice()->GetMQTTSNClientID();
    for (const auto& device : core_->GetSubDeviceManager().GetSubDevices()) {
        device->SetDeviceClientID(own);
    }
    SessionApp& app = OpenApp();
    ASSERT_TRUE(app.session);
    EXPECT_FALSE(Handshake(app, kMacOne, 7).empty());
}

// A category added by an app over its module topic is answered on the
// app's result topic.
TEST_F(LocalAppSubDeviceTest, CategoryAddOfAnAppIsAnsweredOnItsResultTopic)
{
    SessionApp& app = OpenApp();
    Data body = Head(0x5301);
    Put32(body, 0);
    body.push_back(0);
    const std::string name = "Hall";
    Put16(body, static_cast<uint16_t>(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    Put16(body, 0);
    app.Send("$zarni/gateway/{sessionId/deviceId}/module", kCategoryAdd, body);
    const Data answer = app.Answer(kCategoryAddAnswer);
    WireReader reader(answer.data(), static_cast<int>(answer.size()));
    EXPECT_EQ(0x5301u, reader.U32());
    EXPECT_EQ(0x5301, reader.U16());
    EXPECT_EQ(0, reader.Byte());
    EXPECT_NE(0u, reader.U32());
    EXPECT_FALSE(reader.Failed());
}

} // namespace
