#include <cstdio>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "CloudTestSupport.h"
#include "ZarniCoreDataPointList.h"
#include "ZarniDeviceClient.h"

namespace {

class DeviceOnlineTest : public OnlineGatewayTest {
protected:
    ZarniDeviceClient* Client() { return core_.GetDeviceClient(); }
    std::string Id() const { return std::to_string(device_id_); }

    // Adds this gateway's id to every command; the default is an object so the key can be set.
    Json::Value Request(const std::string& cmd, Json::Value arguments = Json::Value(Json::objectValue))
    {
        arguments["device_id"] = device_id_;
        return Call(cmd, arguments);
    }
};

TEST_F(DeviceOnlineTest, KnownGatewayComesOnlineWithoutActivating)
{
    // No activation request since start_seq_, so the known id and key were used directly.
    EXPECT_EQ(0u, Received("$1", start_seq_).size());
    std::lock_guard<std::mutex> guard(core_.Lock());
    EXPECT_TRUE(core_.activations.empty());
    ASSERT_EQ(1u, core_.onlines.size());
    EXPECT_EQ(0, core_.onlines[0].result);
    EXPECT_EQ(device_id_, core_.onlines[0].deviceId);
}

class SetResultTest : public DeviceOnlineTest, public ::testing::WithParamInterface<int> {};

TEST_P(SetResultTest, SetIsAnsweredOnItsResultTopicWithTheCoresResult)
{
    // The core's set result must come back unchanged in the platform's answer, here 0, 1 and 200.
    core_.setResult = GetParam();
    Json::Value arguments;
    arguments["datapoints"].append(DataPoint(1, 1, true));
    arguments["datapoints"].append(DataPoint(3, 6, "away"));
    Json::Value answer = Request("send_set", arguments);
    ASSERT_TRUE(answer["answered"].asBool());
    EXPECT_EQ(GetParam(), answer["answer"]["result"].asInt());
    EXPECT_EQ("$8/" + Id(), answer["answer"]["topic"].asString());

    std::lock_guard<std::mutex> guard(core_.Lock());
    ASSERT_EQ(1u, core_.sets.size());
    EXPECT_EQ(device_id_, core_.sets[0].deviceId);
    // The flag byte and the entries, without the message id.
    EXPECT_EQ("60" "01000101" "039004" "61776179", Hex(core_.sets[0].payload));
}

INSTANTIATE_TEST_SUITE_P(Results, SetResultTest, ::testing::Values(0, 1, 200));

struct ReadCase {
    const char* name;
    const char* cmd;
    const char* topic;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadProbeTest : public DeviceOnlineTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadProbeTest, AnsweredWithTheCoresEntries)
{
    core_.readResponse = {0x01, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01, 0x07};
    core_.readResult = 0;
    Json::Value answer = Request(GetParam().cmd);
    ASSERT_TRUE(answer["answered"].asBool());
    const Json::Value& result = answer["answer"];
    std::string topic = GetParam().topic;
    // The probe answer's topic carries the device id, for example "$x/" + Id(); the read answer's
    // topic is fixed.
    EXPECT_EQ(topic == "$x/" ? topic + Id() : topic, result["topic"].asString());
    EXPECT_EQ(0, result["result"].asInt());
    EXPECT_EQ(0x60, result["flag"].asInt());
    ASSERT_EQ(2u, result["datapoints"].size());
    EXPECT_TRUE(result["datapoints"][0]["value"].asBool());
    EXPECT_EQ(7, result["datapoints"][1]["value"].asInt());

    std::lock_guard<std::mutex> guard(core_.Lock());
    // Reads and probes land in separate vectors, and the one matching the command must hold
    // exactly this device's id.
    const std::vector<int>& asked = std::string(GetParam().cmd) == "send_read" ? core_.reads : core_.probes;
    EXPECT_EQ(std::vector<int>{device_id_}, asked);
}

INSTANTIATE_TEST_SUITE_P(Requests, ReadProbeTest,
                         ::testing::Values(ReadCase{"Read", "send_read", "$a/result"},
                                           ReadCase{"Probe", "send_probe", "$x/"}));

TEST_F(DeviceOnlineTest, WithoutAReceiverReadsAndProbesGoUnansweredAndSetsSucceed)
{
    // With no callback the client has no receiver for requests.
    Client()->SetZarniDeviceCallback(nullptr);
    Json::Value quick;
    // Shortens the wait for the two requests expected to go unanswered.
    quick["timeout"] = 1.5;
    EXPECT_FALSE(Request("send_probe", quick)["answered"].asBool());
    EXPECT_FALSE(Request("send_read", quick)["answered"].asBool());
    Json::Value set;
    set["datapoints"].append(DataPoint(1, 1, false));
    Json::Value answer = Request("send_set", set);
    // Even without a receiver a set is answered, with result 0.
    ASSERT_TRUE(answer["answered"].asBool());
    EXPECT_EQ(0, answer["answer"]["result"].asInt());
}

TEST_F(DeviceOnlineTest, GatewayTicketIsIssuedAndAcceptedOnce)
{
    Json::Value issued = Request("request_ticket");
    ASSERT_TRUE(issued["answered"].asBool());
    EXPECT_EQ(0, issued["answer"]["result"].asInt());
    uint32_t ticket = issued["answer"]["ticket"].asUInt();
    // The issued ticket must fall within 10000001 to 90009000.
    EXPECT_GE(ticket, 10000001u);
    EXPECT_LE(ticket, 90009000u);
    {
        std::lock_guard<std::mutex> guard(core_.Lock());
        EXPECT_EQ(std::vector<uint32_t>{ticket}, core_.issuedTickets);
    }

    Json::Value check;
    check["ticket"] = ticket;
    check["value"] = 4242;
    // The first check answers 1 on "$i" and echoes the device id, value and ticket.
    Json::Value first = Request("verify_ticket", check)["answer"];
    EXPECT_EQ(1, first["result"].asInt());
    EXPECT_EQ(device_id_, first["device_id"].asInt());
    EXPECT_EQ(4242, first["value"].asInt());
    EXPECT_EQ(ticket, first["ticket"].asUInt());
    EXPECT_EQ("$i", first["topic"].asString());

    // Reusing the same ticket answers 3 with device id 0.
    Json::Value second = Request("verify_ticket", check)["answer"];
    EXPECT_EQ(3, second["result"].asInt());
    EXPECT_EQ(0, second["device_id"].asInt());

    // The gateway's own id passes as a ticket.
    check["ticket"] = device_id_;
    EXPECT_EQ(1, Request("verify_ticket", check)["answer"]["result"].asInt());
    // The ticket number must not reach the log.
    EXPECT_FALSE(CapturedLog::AnyContains(std::to_string(ticket)));
}

struct SysEventCase {
    const char* name;
    const char* cmd;
    // Arguments of the command as JSON text.
    const char* arguments;
    int type;
    const char* data;
};

void PrintTo(const SysEventCase& c, std::ostream* os) { *os << c.name; }

class SysEventTest : public DeviceOnlineTest, public ::testing::WithParamInterface<SysEventCase> {};

TEST_P(SysEventTest, ReachesTheCoreWithItsData)
{
    Json::Value arguments;
    // The case's JSON text becomes the command's arguments; the parse result is not checked.
    Json::Reader().parse(GetParam().arguments, arguments);
    Call(GetParam().cmd, arguments);
    // An upgrade event reaches the core as the gateway's device type in upgradeEvents and never in
    // sysEvents, so this case ends early.
    if (GetParam().type == 1) {
        ASSERT_TRUE(core_.WaitFor([&] { return !core_.upgradeEvents.empty(); }));
        std::lock_guard<std::mutex> guard(core_.Lock());
        EXPECT_EQ(std::vector<int>{E_DEVICE_TYPE_GATEWAY}, core_.upgradeEvents);
        EXPECT_TRUE(core_.sysEvents.empty());
        return;
    }
    // Every other event arrives as exactly one system event with the expected type and data hex.
    ASSERT_TRUE(core_.WaitFor([&] { return !core_.sysEvents.empty(); }));
    std::lock_guard<std::mutex> guard(core_.Lock());
    ASSERT_EQ(1u, core_.sysEvents.size());
    EXPECT_EQ(GetParam().type, core_.sysEvents[0].type);
    EXPECT_EQ(GetParam().data, Hex(core_.sysEvents[0].data));
}

INSTANTIATE_TEST_SUITE_P(
    Events, SysEventTest,
    ::testing::Values(
        SysEventCase{"Upgrade", "send_sys_event", R"({"event": 1})", 1, ""},
        SysEventCase{"PlatformTime", "send_time",
                     R"({"time": {"year": 2026, "month": 3, "day": 14, "weekday": 6, "hour": 9, "minute": 26,
                                  "second": 53, "tz": -60}})",
                     4, "07ea030e06091a35ffc4"},
        SysEventCase{"KickOff", "kick_off", R"({"device_id": 123456})", 5, "800001e240"},
        SysEventCase{"Scenes", "scene_update", R"({"entries": [{"device_id": 7, "scene_id": "ab"}]})", 7,
                     "0001" "00000007" "00026162" "02"}));

TEST_F(DeviceOnlineTest, EventsTheCoreDoesNotTakeAreDropped)
{
    Json::Value short_time;
    short_time["event"] = 4;
    // Nine bytes, one short of the ten a platform time carries in the PlatformTime case, so the
    // core must not receive it.
    short_time["data"] = "07ea030e06091a35ff";
    Call("send_sys_event", short_time);
    Json::Value other;
    other["event"] = 9;
    other["data"] = "01";
    // Event 9 is not one the core takes, so it is dropped as well.
    Call("send_sys_event", other);
    // Events arrive in order: once the kick-off is there, the others were
    // seen before it.
    Json::Value kick;
    kick["device_id"] = 5;
    Call("kick_off", kick);
    ASSERT_TRUE(core_.WaitFor([&] { return !core_.sysEvents.empty(); }));
    std::lock_guard<std::mutex> guard(core_.Lock());
    // Only the kick-off reached the core.
    ASSERT_EQ(1u, core_.sysEvents.size());
    EXPECT_EQ(5, core_.sysEvents[0].type);
    EXPECT_TRUE(CapturedLog::AnyContains("platform time of 9 bytes ignored"));
}

TEST_F(DeviceOnlineTest, PlatformTimeAnswersTheGatewaysRequestAndItsOwnEventIsIgnored)
{
    int since = standin_->LastSeq();
    // The time request goes out on "$e"; the platform's answer reaches the core as event 4 with 10
    // bytes, and the client ignores its own event 3 when it hears it back.
    ASSERT_EQ(0, Client()->GetCloudServerTime(device_id_));
    Json::Value request = WaitReceived("$e", since);
    ASSERT_FALSE(request.isNull());
    EXPECT_EQ("000e000400030000", request["payload"].asString());
    ASSERT_TRUE(core_.WaitFor([&] { return !core_.sysEvents.empty(); }));
    std::lock_guard<std::mutex> guard(core_.Lock());
    EXPECT_EQ(4, core_.sysEvents[0].type);
    EXPECT_EQ(10u, core_.sysEvents[0].data.size());
    EXPECT_TRUE(CapturedLog::AnyContains("upstream system event 3 heard back, ignored"));
    // The echo of the gateway's own request must not end up among the unhandled topics.
    EXPECT_TRUE(core_.unknowns.empty());
}

struct ReportCase {
    const char* name;
    uint64_t time_ms;
    const char* payload;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportTest : public DeviceOnlineTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportTest, DatapointsReachThePlatformInOneBlock)
{
    // Two datapoints: index 2 as one byte of value 2, and index 3 as the two-byte string "on", its
    // length leaving out the terminator.
    uint8_t mode = 2;
    const char text[] = "on";
    ZarniCoreDataPointList list;
    list.Append(2, E_TYPE_BYTE, &mode, 1);
    list.Append(3, E_TYPE_STRING, text, 2);
    int since = standin_->LastSeq();
    // A time of 0 gives the NoTime payload; a nonzero time changes the flag byte and puts the
    // eight bytes of 0x0102030405060708 ahead of the entries.
    ASSERT_EQ(0, Client()->SyncDataPoint(list.Head(), GetParam().time_ms));
    Json::Value report = WaitReceived("$6/" + Id(), since);
    ASSERT_FALSE(report.isNull());
    EXPECT_EQ(GetParam().payload, report["payload"].asString());
    // Datapoint reports go out at QoS 0.
    EXPECT_EQ(0, report["qos"].asInt());

    Json::Value arguments;
    arguments["device_id"] = device_id_;
    Json::Value datapoints = Call("device", arguments)["device"]["datapoints"];
    ASSERT_EQ(2u, datapoints.size());
    EXPECT_EQ(2, datapoints[0]["value"].asInt());
    EXPECT_EQ("on", datapoints[1]["value"].asString());
    // The client also keeps both datapoints in its own list.
    EXPECT_EQ(2, Client()->GetDataPoints().GetDataPointCount());
}

INSTANTIATE_TEST_SUITE_P(
    Times, ReportTest,
    ::testing::Values(ReportCase{"NoTime", 0, "0006000a" "60" "02000102" "0390026f6e"},
                      ReportCase{"WithTime", 0x0102030405060708ull,
                                 "00060012" "68" "0102030405060708" "02000102" "0390026f6e"}));

TEST_F(DeviceOnlineTest, OfflineAndUpgradeReport)
{
    int since = standin_->LastSeq();
    // Reports an upgrade from version 3 to version 4.
    ASSERT_EQ(0, Client()->ReportFirmwareUpgrade(device_id_, 1, 3, 4));
    Json::Value report = WaitReceived("$e", since);
    ASSERT_FALSE(report.isNull());
    // Nine chars hold eight hex digits and the terminator.
    char id[9];
    snprintf(id, sizeof(id), "%08x", static_cast<unsigned>(device_id_));
    // The device id sits in the payload as eight lowercase hex digits; for example id 200001 gives
    // "00030d41".
    EXPECT_EQ(std::string("000e000e" "0002000a") + id + "80" "01" "0003" "0004", report["payload"].asString());
    // Upgrade reports go out at QoS 1, unlike datapoint reports.
    EXPECT_EQ(1, report["qos"].asInt());

    ASSERT_EQ(0, Client()->CloudOffline());
    Json::Value arguments;
    arguments["device_id"] = device_id_;
    Json::Value device = Call("wait_offline", arguments)["device"];
    ASSERT_EQ(1u, device["upgrade_reports"].size());
    EXPECT_EQ(3, device["upgrade_reports"][0]["old_version"].asInt());
    EXPECT_EQ(4, device["upgrade_reports"][0]["new_version"].asInt());
    EXPECT_EQ(8, device["log_switch"].asInt());
    // The offline message goes out on "$5" with the device id.
    EXPECT_EQ("00050000", WaitReceived("$5/" + Id(), since)["payload"].asString());
}

TEST_F(DeviceOnlineTest, TheTopicDecidesOverAMismatchedEnvelopeType)
{
    int since = standin_->LastSeq();
    // Envelope type 9 on a "$7" topic: the client logs the mismatch and still handles the message
    // as a set, because the topic decides.
    SendRaw("$7/" + Id(), EnvelopeHex(9, {0x00, 0x2A, 0x60, 0x01, 0x00, 0x01, 0x01}));
    Json::Value answer = WaitReceived("$8/" + Id(), since);
    ASSERT_FALSE(answer.isNull());
    // The answer on "$8" carries the body's first two bytes, 0x00 and 0x2A, back.
    EXPECT_EQ("0008000300" "2a" "00", answer["payload"].asString());
    EXPECT_TRUE(CapturedLog::Contains("ZarniDeviceClient::OnRecvMessage $7/" + Id() +
                                      " recv topic type 7 not match payload type : 9"));
    std::lock_guard<std::mutex> guard(core_.Lock());
    ASSERT_EQ(1u, core_.sets.size());
    // The core receives the body after those two bytes.
    EXPECT_EQ("6001000101", Hex(core_.sets[0].payload));
}

TEST_F(DeviceOnlineTest, TopicsTheClientDoesNotHandleReachTheCore)
{
    std::string relay = "$q/" + Id();
    // A topic the device client has no handler for, subscribed singly.
    ASSERT_EQ(0, Client()->SubscribeTopic(relay.c_str(), 0));
    // Counts single-topic subscriptions, so the relay must be subscribed before anything is sent
    // on it.
    ASSERT_TRUE(WaitForLog("ZarniMQTTClient " + std::to_string(core_.GetClientNumber()) + " subscribe topic succeed.", 1));
    // The "$c" message is handled by the client itself as a notify event, so only the relay
    // message reaches the core's unknowns.
    SendRaw("$c/" + Id(), EnvelopeHex(12, {0x01}));
    SendRaw(relay, EnvelopeHex(0x22, {0x01, 0x02, 0x03}));
    ASSERT_TRUE(core_.WaitFor([&] { return !core_.unknowns.empty(); }));
    std::lock_guard<std::mutex> guard(core_.Lock());
    // Only the relay message reaches the core, with its topic, type and body intact.
    ASSERT_EQ(1u, core_.unknowns.size());
    EXPECT_EQ(relay, core_.unknowns[0].topic);
    EXPECT_EQ(0x22, core_.unknowns[0].type);
    EXPECT_EQ("010203", Hex(core_.unknowns[0].body));
    EXPECT_TRUE(CapturedLog::AnyContains("OnRecvMessage TOPIC_DEVICE_NOTIFY_EVENT"));
}

} // namespace
