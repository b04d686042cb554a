#include <string>
#include <vector>

#include "AdapterFixture.h"
#include "GatedPort.h"

// The adapter against a hub that sends what the hub protocol allows rather
// than what suits the adapter: answers only when asked, failed answers, names
// with frame bytes in them, events the adapter did not ask for.

namespace {

constexpr char kOneGang[] = "1603bcc0b8a103e91603bcc0b8a16001";

bool HasDevices(const Json::Value& list, size_t count) { return list["devices"].size() == count; }

struct SyncMode {
    const char* name;
    const char* followups; // what the hub sends unasked after its answer to SYNC_INFO
};

void PrintTo(const SyncMode& mode, std::ostream* out) { *out << mode.name; }

class HubSyncModes : public AdapterFixture, public ::testing::WithParamInterface<SyncMode> {};

// Whatever the hub adds to the answer of SYNC_INFO unasked, the answer alone
// brings every device in, and the gateway hears of them without asking.
TEST_P(HubSyncModes, EveryDeviceIsOfferedUnasked)
{
    StartAllWithHub(std::string(R"({"sync_followups":)") + GetParam().followups + "}");
    auto list = gateway_.WaitFor(Topic("/devices"), [](const Json::Value& m) { return HasDevices(m, kDemoDevices); },
                                 15000);
    ASSERT_TRUE(list) << adapter_.Log();
    auto sync = gateway_.WaitFor(Topic("/device/sync"),
                                 [](const Json::Value& m) { return m["devices"][0]["mac"] == "00124B001CD50002"; });
    ASSERT_TRUE(sync);
    EXPECT_EQ(ParseJson(R"([{"name":"PowerSwitch_1","value":false},{"name":"PowerSwitch_2","value":true}])"),
              sync->json["devices"][0]["datapoints"]);
}

INSTANTIATE_TEST_SUITE_P(Followups, HubSyncModes,
                         ::testing::Values(SyncMode{"AnswerOnly", "[]"}, SyncMode{"NewDevices", R"(["NEW_DEVICES"])"},
                                           SyncMode{"Push", R"(["SYNC_INFO_PUSH"])"},
                                           SyncMode{"Both", R"(["NEW_DEVICES","SYNC_INFO_PUSH"])"}),
                         [](const ::testing::TestParamInfo<SyncMode>& info) { return info.param.name; });

// The hub's first sync comes while the adapter cannot reach the broker: the
// devices are offered as soon as it can.
TEST(AdapterBeforeTheBroker, DevicesSyncedWhileTheBrokerLinkIsDownAreOfferedOnceItIsUp)
{
    MosquittoBroker broker;
    HubStandIn hub;
    AdapterRun adapter;
    ScriptedGateway gateway(broker.Address());
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(hub.Start());
    ASSERT_TRUE(gateway.Connect());
    GatedPort gate(broker.port());
    ASSERT_TRUE(adapter.Start({"--broker", "127.0.0.1:" + std::to_string(gate.port()), "--hub-port",
                               std::to_string(hub.port())}));
    ASSERT_TRUE(adapter.WaitForLog("offered once the broker link is up", 15000)) << adapter.Log();
    ASSERT_TRUE(gate.Open());
    auto list = gateway.WaitFor(
        std::string("$zarni/ptp/") + AdapterRun::kGwId + "/devices",
        [](const Json::Value& m) { return m["devices"].size() == AdapterFixture::kDemoDevices; }, 40000);
    EXPECT_TRUE(list) << adapter.Log();
    EXPECT_EQ(0, adapter.Stop());
}

class AdapterWithPeer : public AdapterFixture {
protected:
    void StartWithHub(const std::string& hubSettings = "{}")
    {
        StartAllWithHub(hubSettings);
        ASSERT_TRUE(WaitLogin()) << adapter_.Log();
        ASSERT_EQ(kDemoDevices, DeviceList(kDemoDevices).size());
    }

    // Opens joining as the gateway does; true once the hub has the channel open.
    bool OpenJoining()
    {
        gateway_.Publish(Topic("/device/search"), "{}");
        return !hub_.WaitRequests("OPEN_NET_CHANNEL", 1).empty() && hub_.Call("status")["net_open"].asBool();
    }

    bool Offered(const std::string& sn, size_t since)
    {
        for (const auto& message : gateway_.Received(Topic("/device/new"), since)) {
            if (message.json["mac"] == sn) {
                return true;
            }
        }
        return false;
    }
};

// A refused "SWITCH" is no news of the switch: the platform keeps what it had.
TEST_F(AdapterWithPeer, FailedSwitchAnswerKeepsTheLastKnownState)
{
    StartWithHub(R"({"fail_opcodes":["SWITCH"]})");
    const size_t mark = gateway_.Mark();
    gateway_.Publish(Topic("/device/set"), std::string(R"({"msg_id":8,"product_id":")") + kOneGang +
                                               R"(","mac":"00124B001CD50001","datapoints":[)"
                                               R"({"index":1,"type":11,"name":"PowerSwitch","value":false}]})");
    Json::Value sent = hub_.WaitRequests("SWITCH", 1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("101", sent[0]["nodeid"].asString());
    ASSERT_TRUE(adapter_.WaitForLog("ccu refused SWITCH for node:101")) << "the failure is logged";
    ASSERT_TRUE(HubMessagesHandled());
    for (const auto& report : gateway_.Received(Topic("/devicestatechange"), mark)) {
        EXPECT_NE("00124B001CD50001", report.json["mac"].asString()) << report.payload;
    }
    const size_t listed = gateway_.Mark();
    gateway_.Publish(Topic("/devices_public"), R"({"code":1})");
    auto state = gateway_.WaitFor(
        Topic("/device/sync"), [](const Json::Value& m) { return m["devices"][0]["mac"] == "00124B001CD50001"; },
        8000, listed);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->json["devices"][0]["datapoints"][0]["value"].asBool()) << "still on, as the hub has it";
}

// The gateway's search when the hub refuses to open the channel: a device
// that joins anyway is not offered.
TEST_F(AdapterWithPeer, FailedOpenNetChannelOffersNoJoinedDevice)
{
    StartWithHub(R"({"fail_opcodes":["OPEN_NET_CHANNEL"]})");
    gateway_.Publish(Topic("/device/search"), "{}");
    ASSERT_EQ(1u, hub_.WaitRequests("OPEN_NET_CHANNEL", 1).size());
    const size_t mark = gateway_.Mark();
    Event("join", R"({"product_id":3022,"mac":"00:12:4B:00:1C:D5:00:99","force":true})");
    ASSERT_TRUE(HubMessagesHandled());
    EXPECT_FALSE(Offered("00124B001CD50099", mark));
}

// A hub that refuses to add the adapter's room: nothing is placed in a room
// that does not exist, and the room is asked for again at the next login.
TEST_F(AdapterWithPeer, FailedAddRoomPlacesNothingUntilTheRoomExists)
{
    StartWithHub(R"({"fail_opcodes":["ADD_ROOM"]})");
    ASSERT_EQ(1u, hub_.WaitRequests("ADD_ROOM", 1).size());
    ASSERT_TRUE(adapter_.WaitForLog("ccu refused to add our room"));
    EXPECT_TRUE(hub_.Requests("SETUP_NODE").empty());
    EXPECT_TRUE(TempDir::ReadFile(adapter_.RootFile("/home/rq/Lunet/config/rq_hwroomid.json")).empty());

    Event("set", R"({"fail_opcodes":[]})");
    Event("restart", R"({"down_seconds":0.5})");
    ASSERT_TRUE(WaitLogin(2));
    const std::string room = WaitForRoom();
    ASSERT_FALSE(room.empty());
    Json::Value placed = hub_.WaitRequests("SETUP_NODE", 1);
    ASSERT_FALSE(placed.empty());
    EXPECT_EQ(room, placed[0]["arg"]["room_id"].asString());
}

// A user scans a device's install code in the vendor's app: the hub says so
// unasked, and the adapter opens joining at the Zigbee 3.0 gateway, which it
// first asks the hub to name.
TEST_F(AdapterWithPeer, InstallCodeScannedAtTheHubOpensJoining)
{
    StartWithHub();
    const int since = hub_.LastSeq();
    Json::Value scanned = Event("install_code", R"({"code":"8E1F0A2B3C4D5E6F8E1F0A2B3C4D5E6F"})");
    ASSERT_EQ(1, scanned["delivered"].asInt());
    Json::Value open = hub_.WaitRequests("OPEN_NET_CHANNEL", 1, since);
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ("2", open[0]["nodeid"].asString());
    EXPECT_EQ(1u, hub_.Requests("GET_CCU_INFO", since).size());
    EXPECT_TRUE(hub_.Call("status")["net_open"].asBool());
}

// Join records from the hub: the map keeps at most 50 devices, and the one
// that would make 51 starts it afresh.
class JoinMap : public AdapterWithPeer, public ::testing::WithParamInterface<int> {};

TEST_P(JoinMap, KeepsFiftyAndStartsAfreshPastThem)
{
    const int others = GetParam();
    StartWithHub();
    ASSERT_TRUE(OpenJoining());
    std::string frames = R"(!{"nodeid":"*","opcode":"ZIGBEE_DEV_JOIN_NOTIFY","arg":{"mac":"00:12:4B:00:1C:D5:00:99","productId":3022},"status":"success"}$)";
    for (int i = 0; i < others; ++i) {
        frames += R"(!{"nodeid":"*","opcode":"ZIGBEE_DEV_JOIN_NOTIFY","arg":{"mac":"00:12:4B:00:1C:E0:00:)" +
                  std::to_string(10 + i) + R"(","productId":3022},"status":"success"}$)";
    }
    Json::Value raw(Json::objectValue);
    raw["chunks"].append(frames);
    ASSERT_TRUE(hub_.Call("raw", raw)["ok"].asBool());
    const size_t mark = gateway_.Mark();
    Event("join", R"({"product_id":3022,"mac":"00:12:4B:00:1C:D5:00:99","steps":["NEW_DEVICES","NEW_DEVICES_NOTIFY"]})");
    ASSERT_TRUE(HubMessagesHandled());
    EXPECT_EQ(others < 50, Offered("00124B001CD50099", mark))
        << "joined after " << others << " other devices announced themselves";
}

INSTANTIATE_TEST_SUITE_P(OtherJoins, JoinMap, ::testing::Values(49, 50));

} // namespace
