#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "AdapterFixture.h"
#include "PlatformStandin.h"

namespace {

// Switch product ids are taken from PlatformStandin by model name, so the expectations follow its
// mapping. The other devices' ids are literals and are compared exactly as they stand.
const char* const kOneGang = PlatformStandin::ProductId("One-gang switch");
const char* const kTwoGang = PlatformStandin::ProductId("Two-gang switch");
const char* const kThreeGang = PlatformStandin::ProductId("Three-gang switch");

// The name the adapter's own room must carry, both at the hub and in rq_hwroomid.json. The room
// test looks for exactly one hub room with this name.
const char* AdapterRunRoomName() { return "Lunet特定房间不可删"; }

class AdapterWithHub : public AdapterFixture {
protected:
    void SetUp() override
    {
        // Every test starts with default hub settings and only after the first login, so the hub's
        // request log begins with that login. An ASSERT failing here ends the test, and TearDown
        // prints the adapter log.
        StartAll();
        ASSERT_TRUE(WaitLogin()) << adapter_.Log();
    }
};

TEST_F(AdapterWithHub, LogsInAndOffersEveryDeviceOfTheHub)
{
    // Waiting for SYNC_INFO first guarantees the log holds at least login, hardware query and
    // sync, so the size and order checks below are not racing the adapter.
    ASSERT_FALSE(hub_.WaitRequests("SYNC_INFO", 1).empty());
    Json::Value requests = hub_.Requests("");
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ("LC_LOGIN", requests[0]["opcode"].asString());
    EXPECT_EQ("QN_Server", requests[0]["requester"].asString());
    EXPECT_EQ("GET_ZIGBEE_DEVS_HW_INFO", requests[1]["opcode"].asString());

    // The heartbeat topic is checked exactly as given; its gw_id must equal the fixture's kGwId.
    auto will = gateway_.WaitFor("qTbmWn730842/out/316523/heartbeat");
    ASSERT_TRUE(will);
    EXPECT_EQ(AdapterRun::kGwId, will->json["gw_id"].asString());
    auto keepAlive = gateway_.WaitFor(Topic("/ptp_keepalive"));
    ASSERT_TRUE(keepAlive) << "the gateway learns of the plug-in from its first keep-alive";
    EXPECT_EQ(30, keepAlive->json["interval"].asInt());
    EXPECT_TRUE(gateway_.WaitFor(std::string("$zarni/ptpo/") + AdapterRun::kGwId + "/ptpo_keepalive"));

    // 21 entries, matching kDemoDevices. The last two macs share one product id because both are
    // indoor units of the central AC gateway.
    const std::map<std::string, std::string> expected = {
        {"00124B001CD50001", kOneGang}, {"00124B001CD50002", kTwoGang}, {"00124B001CD50003", kThreeGang},
        {"00124B001CD50004", "400201"}, {"00124B001CD50005", "410100"}, {"00124B001CD50006", "410200"},
        {"00124B001CD50007", "420100"}, {"00124B001CD50008", "440500"}, {"00124B001CD50009", "440400"},
        {"00124B001CD5000A", "440300"}, {"00124B001CD5000B", "440200"}, {"00124B001CD5000C", "440100"},
        {"00124B001CD5000D", "450300"}, {"00124B001CD5000E", "450301"}, {"00124B001CD5000F", "450200"},
        {"00124B001CD50010", "430100"}, {"00124B001CD50011", "450100"}, {"00124B001CD50012", "450101"},
        {"00124B001CD50013", "450400"}, {"00124B001CD60001", "450401"}, {"00124B001CD60002", "450401"},
    };
    Json::Value devices = DeviceList(kDemoDevices);
    ASSERT_EQ(kDemoDevices, devices.size());
    // Keyed by mac so that the order of the list does not matter. A duplicate mac would collapse
    // into one entry and make the map comparison fail.
    std::map<std::string, std::string> offered;
    for (const Json::Value& device : devices) {
        offered[device["mac"].asString()] = device["product_id"].asString();
        EXPECT_TRUE(device["state"].asBool());
    }
    EXPECT_EQ(expected, offered);

    // The two-gang switch's sync must carry both gangs in index order: gang 1 off and gang 2 on.
    auto sync = gateway_.WaitFor(Topic("/device/sync"),
                                 [](const Json::Value& m) { return m["devices"][0]["mac"] == "00124B001CD50002"; });
    ASSERT_TRUE(sync);
    EXPECT_EQ(ParseJson(R"([{"name":"PowerSwitch_1","value":false},{"name":"PowerSwitch_2","value":true}])"),
              sync->json["devices"][0]["datapoints"]);
}

// The gateway asks for the device list once, right after the first keep-alive;
// the adapter must already listen then.
TEST_F(AdapterWithHub, TheGatewaysAnswerToTheFirstKeepAliveIsHeard)
{
    ASSERT_TRUE(gateway_.WaitFor(Topic("/ptp_keepalive")));
    // The mark is taken after the first keep-alive, so only a /devices message answering this very
    // request counts.
    const size_t mark = gateway_.Mark();
    gateway_.Publish(Topic("/devices_public"), R"({"code":1})");
    EXPECT_TRUE(gateway_.WaitFor(Topic("/devices"), nullptr, 5000, mark));
}

// The gateway's one early request often comes before the hub's first sync has
// filled the cache; the devices the sync brings are then offered unasked.
TEST_F(AdapterWithHub, DevicesFoundByTheFirstSyncAreOfferedUnasked)
{
    // Nothing is published here; the full list of 21 must arrive on its own within 10 s.
    auto list = gateway_.WaitFor(
        Topic("/devices"), [](const Json::Value& m) { return m["devices"].size() == kDemoDevices; }, 10000);
    ASSERT_TRUE(list) << "no device list without a request";
}

TEST_F(AdapterWithHub, HubStatusEventsBecomeReportsToTheGateway)
{
    // The full device list proves the adapter has synchronised, so the presses below reach known
    // devices.
    ASSERT_EQ(kDemoDevices, DeviceList(kDemoDevices).size());
    Event("press", R"({"nodeid":"102","state":"ON"})");
    auto report = WaitStateChange("00124B001CD50002", "PowerSwitch_1", true);
    ASSERT_TRUE(report);
    EXPECT_EQ(kTwoGang, report->json["product_id"].asString());

    Event("press", R"({"nodeid":"101","state":"OFF"})");
    EXPECT_TRUE(WaitStateChange("00124B001CD50001", "PowerSwitch", false));

    // The hub names the device by mac with colons, while the gateway side uses the mac without
    // colons. The hub's online_status 2 must show up as sync state 3.
    Event("push_hw_info", R"({"mac":"00:12:4B:00:1C:D5:00:0B","online_status":2})");
    auto offline = gateway_.WaitFor(Topic("/device/sync"), [](const Json::Value& m) {
        return m["devices"][0]["mac"] == "00124B001CD5000B" && m["devices"][0]["state"] == 3;
    });
    ASSERT_TRUE(offline);
    EXPECT_EQ("440200", offline->json["devices"][0]["product_id"].asString());
}

TEST_F(AdapterWithHub, SwitchChangedWhileTheHubLinkWasDownIsReportedAfterTheResync)
{
    ASSERT_EQ(kDemoDevices, DeviceList(kDemoDevices).size());
    const size_t mark = gateway_.Mark();
    // The press happens while the link is down for 2 s, so the adapter can learn of it only from
    // the resync after the second login.
    Event("restart", R"({"down_seconds":2})");
    Event("press", R"({"nodeid":"101","state":"OFF"})");
    ASSERT_TRUE(WaitLogin(2));
    EXPECT_TRUE(WaitStateChange("00124B001CD50001", "PowerSwitch", false, mark));
    // Exactly one report since the mark: the 20 unchanged devices must stay silent after the
    // resync.
    EXPECT_EQ(1u, gateway_.Received(Topic("/devicestatechange"), mark).size()) << "unchanged switches stay quiet";
}

TEST_F(AdapterWithHub, GatewaySetBecomesSwitchRequestsPacedApart)
{
    ASSERT_EQ(kDemoDevices, DeviceList(kDemoDevices).size());
    // Both snapshots are taken before the sets, so that only the SWITCH requests and reports they
    // cause are counted.
    const int since = hub_.LastSeq();
    const size_t mark = gateway_.Mark();
    gateway_.Publish(Topic("/device/set"),
                     std::string(R"({"msg_id":7,"product_id":")") + kThreeGang +
                         R"(","mac":"00124B001CD50003","datapoints":[)"
                         R"({"index":1,"type":11,"name":"PowerSwitch_1","value":false},)"
                         R"({"index":3,"type":11,"name":"PowerSwitch_3","value":true}]})");
    gateway_.Publish(Topic("/device/set"), std::string(R"({"msg_id":8,"product_id":")") + kOneGang +
                                               R"(","mac":"00124B001CD50001","datapoints":[)"
                                               R"({"index":1,"type":11,"name":"PowerSwitch","value":false}]})");
    // Gangs 1 and 3 of the three-gang switch become nodes 104 and 106, then the one-gang's set
    // becomes node 101: three requests in publication order.
    Json::Value switches = hub_.WaitRequests("SWITCH", 3, since, 15);
    ASSERT_EQ(3u, switches.size());
    const std::pair<const char*, const char*> wanted[] = {{"104", "OFF"}, {"106", "ON"}, {"101", "OFF"}};
    for (Json::Value::ArrayIndex i = 0; i < 3; ++i) {
        EXPECT_EQ(wanted[i].first, switches[i]["nodeid"].asString());
        EXPECT_EQ(wanted[i].second, switches[i]["arg"].asString());
        EXPECT_EQ("RQ_Server", switches[i]["requester"].asString());
    }
    // Every request that goes through the queue keeps the gap, from the start on.
    Json::Value all = hub_.Requests("");
    // Every queued opcode in the whole log, including those sent during start-up, must be at least
    // 0.1 apart by the hub's mono clock. The value -1 marks the first request, which has no
    // predecessor to compare with.
    double previous = -1;
    for (const Json::Value& request : all) {
        const std::string opcode = request["opcode"].asString();
        if (opcode != "SWITCH" && opcode != "SETUP_NODE" && opcode != "SET_CENTRAL_AC_GW") {
            continue;
        }
        if (previous >= 0) {
            EXPECT_GE(request["mono"].asDouble() - previous, 0.1) << CompactJson(request);
        }
        previous = request["mono"].asDouble();
    }
    // The hub's answer comes back as the switch's new state.
    EXPECT_TRUE(WaitStateChange("00124B001CD50001", "PowerSwitch", false, mark));
}

TEST_F(AdapterWithHub, JoiningIsOpenedAndClosedForTheGateway)
{
    // Waits for ADD_ROOM and for the adapter's room file, so that the room id is known before
    // joining.
    const std::string room = WaitForRoom();
    ASSERT_FALSE(room.empty());
    gateway_.Publish(Topic("/device/search"), "{}");
    ASSERT_FALSE(hub_.WaitRequests("GET_CCU_INFO", 1).empty());
    Json::Value open = hub_.WaitRequests("OPEN_NET_CHANNEL", 1);
    // Exactly one OPEN_NET_CHANNEL is expected, and only after GET_CCU_INFO; its node id "2" is
    // compared as given.
    ASSERT_EQ(1u, open.size()) << "the first search opens the channel once the hub named its gateway";
    EXPECT_EQ("2", open[0]["nodeid"].asString());
    EXPECT_EQ("RQ_Server", open[0]["requester"].asString());
    Json::Value status = hub_.Call("status");
    ASSERT_TRUE(status["net_open"].asBool());

    const int since = hub_.LastSeq();
    // A device joining while the channel is open is offered to the gateway. The channel is then
    // closed, and the device's first channel is set up in the adapter's room with the expected
    // name, icon and requester.
    Json::Value joined = Event("join", R"({"product_id":3022,"mac":"00:12:4B:00:1C:D5:00:99"})");
    auto offered = gateway_.WaitFor(Topic("/device/new"));
    ASSERT_TRUE(offered);
    EXPECT_EQ(ParseJson(std::string(R"({"mac":"00124B001CD50099","product_id":")") + kOneGang + "\"}"), offered->json);
    EXPECT_EQ(1u, hub_.WaitRequests("CLOSE_NET_CHANNEL", 1, since).size());
    const std::string node = joined["device"]["channels"][0]["nodeid"].asString();
    Json::Value setup = hub_.WaitRequest("SETUP_NODE", [&node](const Json::Value& r) { return r["nodeid"] == node; }, since);
    ASSERT_TRUE(setup.isObject()) << "the new device is placed in the adapter's room";
    EXPECT_EQ("灯控1", setup["arg"]["name"].asString());
    EXPECT_EQ("l_0", setup["arg"]["device_icon"].asString());
    EXPECT_EQ(room, setup["arg"]["room_id"].asString());
    EXPECT_EQ("RQ_Config", setup["requester"].asString());

    // With the channel closed a device that joins anyway is not offered.
    const size_t mark = gateway_.Mark();
    Event("join", R"({"product_id":3023,"mac":"00:12:4B:00:1C:D5:00:98","force":true})");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(gateway_.Received(Topic("/device/new"), mark).empty());

    gateway_.Publish(Topic("/device/search"), "{}");
    // The counts are totals since start, so a second search and a stop bring each opcode to 2.
    EXPECT_EQ(2u, hub_.WaitRequests("OPEN_NET_CHANNEL", 2).size());
    gateway_.Publish(Topic("/device/stopsearch"), "{}");
    EXPECT_EQ(2u, hub_.WaitRequests("CLOSE_NET_CHANNEL", 2).size());
}

TEST_F(AdapterWithHub, DevicesDeletedFromTheGatewayAndAtTheHub)
{
    ASSERT_EQ(kDemoDevices, DeviceList(kDemoDevices).size());
    // A delete from the gateway must be echoed on /device/left and reach the hub as DEL_DEVICE
    // with the colon form of the mac.
    gateway_.Publish(Topic("/device/delete"), R"({"msg_id":3,"product_id":"410100","mac":"00124B001CD50005","code":0})");
    auto left = gateway_.WaitFor(Topic("/device/left"));
    ASSERT_TRUE(left);
    EXPECT_EQ(ParseJson(R"({"mac":"00124B001CD50005","product_id":"410100"})"), left->json);
    Json::Value deletion = hub_.WaitRequests("DEL_DEVICE", 1);
    ASSERT_EQ(1u, deletion.size());
    EXPECT_EQ("00:12:4B:00:1C:D5:00:05", deletion[0]["arg"]["mac"].asString());
    EXPECT_EQ("RQ_Server", deletion[0]["requester"].asString());

    // The hub confirms with DEL_DEV; that must not be reported a second time.
    Event("leave", R"({"mac":"00:12:4B:00:1C:D5:00:07"})");
    auto panelLeft = gateway_.WaitFor(Topic("/device/left"), [](const Json::Value& m) { return m["mac"] == "00124B001CD50007"; });
    ASSERT_TRUE(panelLeft);
    EXPECT_EQ("420100", panelLeft->json["product_id"].asString());
    EXPECT_EQ(2u, gateway_.Received(Topic("/device/left")).size());

    // A central air-conditioning gateway takes its indoor units with it.
    gateway_.Publish(Topic("/device/delete"), R"({"msg_id":4,"product_id":"450400","mac":"00124B001CD50013","code":0})");
    Json::Value acDeletion = hub_.WaitRequests("DEL_CENTRAL_AC_GW", 1);
    ASSERT_EQ(1u, acDeletion.size());
    EXPECT_EQ("1", acDeletion[0]["nodeid"].asString());
    EXPECT_EQ("RQ_CentralAC", acDeletion[0]["requester"].asString());
    EXPECT_TRUE(gateway_.WaitFor(Topic("/deviceoffline"), [](const Json::Value& m) { return m["dev_id"] == "00124B001CD60001"; }));
    EXPECT_TRUE(gateway_.WaitFor(Topic("/deviceoffline"), [](const Json::Value& m) { return m["dev_id"] == "00124B001CD60002"; }));

    // 21 - 5 = 16: device 05, device 07, the AC gateway and its two indoor units are gone.
    EXPECT_EQ(kDemoDevices - 5, DeviceList(kDemoDevices - 5).size());
}

TEST_F(AdapterWithHub, IndoorUnitsAreDevicesOfTheirOwn)
{
    const std::string room = WaitForRoom();
    ASSERT_FALSE(room.empty());
    // The unit outside every room is placed in ours, the other one stays.
    Json::Value placed = hub_.WaitRequests("SET_CENTRAL_AC_INDOOR_UNIT", 1);
    ASSERT_EQ(1u, placed.size());
    EXPECT_EQ("202", placed[0]["nodeid"].asString());
    EXPECT_EQ("中央空调内机1", placed[0]["arg"]["name"].asString());
    EXPECT_EQ(room, placed[0]["arg"]["room_id"].asString());
    EXPECT_EQ("RQ_Config", placed[0]["requester"].asString());

    // A central AC gateway that joins brings its units, and joining is closed
    // once, for the gateway itself.
    gateway_.Publish(Topic("/device/search"), "{}");
    ASSERT_FALSE(hub_.WaitRequests("OPEN_NET_CHANNEL", 1).empty());
    const int since = hub_.LastSeq();
    const size_t mark = gateway_.Mark();
    // The AC gateway joins with two indoor units. After its own offer, the 800 ms pause lets the
    // units' offers arrive before they are collected.
    Json::Value joined = Event("join", R"({"product_id":3062,"mac":"00:12:4B:00:1C:D5:00:77","indoor_units":2})");
    ASSERT_TRUE(gateway_.WaitFor(Topic("/device/new"), [](const Json::Value& m) { return m["product_id"] == "450400"; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Json::Value offered(Json::arrayValue);
    for (const auto& message : gateway_.Received(Topic("/device/new"), mark)) {
        offered.append(message.json["product_id"]);
    }
    EXPECT_EQ(ParseJson(R"(["450400","450401","450401"])"), offered);
    // CLOSE_NET_CHANNEL is counted over the whole log, so one means the units' arrivals did not
    // close the channel again.
    EXPECT_EQ(1u, hub_.Requests("CLOSE_NET_CHANNEL").size());
    EXPECT_EQ(2u, hub_.WaitRequests("SET_CENTRAL_AC_INDOOR_UNIT", 2, since).size());
    // 21 + 3 = 24: the AC gateway and its two new indoor units.
    EXPECT_EQ(kDemoDevices + 3, DeviceList(kDemoDevices + 3).size());
}

TEST_F(AdapterWithHub, RoomIsCreatedOnceAndAgainWhenDeletedAtTheHub)
{
    const std::string room = WaitForRoom();
    ASSERT_FALSE(room.empty());
    Json::Value placed = hub_.WaitRequests("SETUP_NODE", 1);
    ASSERT_FALSE(placed.empty());
    EXPECT_EQ(room, placed[0]["arg"]["room_id"].asString()) << "devices go into the room once it exists";

    // How many syncs came before depends on when the broker link came up.
    const int before_restart = hub_.LastSeq();
    EXPECT_TRUE(Event("restart", R"({"down_seconds":1})")["ok"].asBool());
    ASSERT_TRUE(WaitLogin(2)) << "the adapter logs in again after the hub service restarted";
    EXPECT_FALSE(hub_.WaitRequests("SYNC_INFO", 1, before_restart).empty()) << "and synchronises again";
    // Still one ADD_ROOM in the whole log: the restart reuses the existing room.
    EXPECT_EQ(1u, hub_.Requests("ADD_ROOM").size());

    // Deleted in the vendor's app: made again, and its devices placed in it again.
    const int since = hub_.LastSeq();
    Event("delete_room", "{\"room_id\":" + room + "}");
    // The sync push is what lets the adapter see that its room is gone.
    Event("push_sync", "{}");
    Json::Value added = hub_.WaitRequests("ADD_ROOM", 1, since);
    ASSERT_EQ(1u, added.size());
    // Only a SETUP_NODE after the new ADD_ROOM's sequence number counts as placing the devices
    // again.
    Json::Value replaced = hub_.WaitRequests("SETUP_NODE", 1, added[0]["seq"].asInt());
    ASSERT_FALSE(replaced.empty());
    std::string newRoom;
    const Json::Value home = hub_.Call("home");
    // Scans the hub's rooms by name; a second match would mean the room was created twice.
    for (const Json::Value& entry : home["home"]["rooms"]) {
        if (entry["name"] == AdapterRunRoomName()) {
            EXPECT_TRUE(newRoom.empty()) << "one room of ours, not two";
            newRoom = entry["id"].asString();
        }
    }
    ASSERT_FALSE(newRoom.empty());
    EXPECT_EQ(newRoom, replaced[0]["arg"]["room_id"].asString());
    // The adapter's room file must name the new room, not the deleted one.
    Json::Value rooms = ParseJson(TempDir::ReadFile(adapter_.RootFile("/home/rq/Lunet/config/rq_hwroomid.json")));
    EXPECT_EQ(newRoom, rooms[0]["roomid"].asString());
    EXPECT_EQ(AdapterRunRoomName(), rooms[0]["name"].asString());
}

TEST_F(AdapterWithHub, SplitMergedAndGarbageFramesFromTheHub)
{
    ASSERT_EQ(kDemoDevices, DeviceList(kDemoDevices).size());
    // One SWITCH frame, between "!" and "$", is split in two chunks sent 100 ms apart. The adapter
    // must join the chunks before acting.
    Event("raw", R"({"chunks":["!{\"nodeid\":\"101\",\"opcode\":\"SWI","TCH\",\"arg\":\"OFF\",\"status\":\"success\"}$"],"delay_ms":100})");
    EXPECT_TRUE(WaitStateChange("00124B001CD50001", "PowerSwitch", false));

    // Two frames in one chunk must both act, for node 102 and then node 103.
    Event("raw", R"({"chunks":["!{\"nodeid\":\"102\",\"opcode\":\"SWITCH\",\"arg\":\"ON\",\"status\":\"success\"}$!{\"nodeid\":\"103\",\"opcode\":\"SWITCH\",\"arg\":\"OFF\",\"status\":\"success\"}$"]})");
    EXPECT_TRUE(WaitStateChange("00124B001CD50002", "PowerSwitch_1", true));
    EXPECT_TRUE(WaitStateChange("00124B001CD50002", "PowerSwitch_2", false));

    // Junk, an unfinished frame, a frame with a numeric nodeid and leading spaces come before one
    // valid frame; only the valid frame changes the switch.
    Event("raw", R"({"chunks":["garbage$!{broken$!{\"nodeid\":7}$  !{\"nodeid\":\"101\",\"opcode\":\"SWITCH\",\"arg\":\"ON\",\"status\":\"success\"}$"]})");
    EXPECT_TRUE(WaitStateChange("00124B001CD50001", "PowerSwitch", true));

    // "$" and "!" are plain bytes inside a JSON string, in whichever read they come.
    Event("raw", R"({"chunks":["!{\"nodeid\":\"101\",\"note\":\"a$b!{\\\"$","\",\"opcode\":\"SWITCH\",\"arg\":\"OFF\",\"status\":\"success\"}$"],"delay_ms":50})");
    EXPECT_TRUE(WaitStateChange("00124B001CD50001", "PowerSwitch", false));
    // The count of logins is still 1, so the bad frames did not drop the link.
    EXPECT_EQ(1, hub_.Call("status")["logins"].asInt()) << "bad frames never cost the link";
}

// More changes at once than the MQTT library buffers (100): none may be lost.
TEST_F(AdapterWithHub, BurstOfStatusChangesIsReportedWhole)
{
    ASSERT_EQ(kDemoDevices, DeviceList(kDemoDevices).size());
    constexpr int kChanges = 300;
    std::string frames;
    // The frames alternate OFF and ON from i = 0, so each one is a real change. Frame 299 is odd
    // and therefore ON.
    for (int i = 0; i < kChanges; ++i) {
        frames += std::string(R"(!{\"nodeid\":\"101\",\"opcode\":\"SWITCH\",\"arg\":\")") +
                  (i % 2 == 0 ? "OFF" : "ON") + R"(\",\"status\":\"success\"}$)";
    }
    const size_t mark = gateway_.Mark();
    Event("raw", R"({"chunks":[")" + frames + R"("]})");
    // Polls for up to 20 s until all 300 reports are in, then checks the count once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gateway_.Received(Topic("/devicestatechange"), mark).size() < static_cast<size_t>(kChanges) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<ScriptedGateway::Message> reports = gateway_.Received(Topic("/devicestatechange"), mark);
    // Exactly 300: none lost and none merged. The last report being ON shows the order was kept to
    // the end.
    ASSERT_EQ(static_cast<size_t>(kChanges), reports.size());
    EXPECT_TRUE(reports.back().json["datapoints"][0]["value"].asBool()) << "the last change is the last report";
}

} // namespace
