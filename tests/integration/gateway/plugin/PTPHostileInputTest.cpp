/*
 * Publishes malformed messages, keep-alives and topic ids the way a plug-in would over the broker.
 * It checks that none of them reaches the core or registers a plug-in, and that the manager keeps
 * working. Each test ends by publishing a sentinel `/device/left`. `ExpectOnlyTheSentinel` then
 * requires it to be the one and only recorded call. Counts of `CapturedLog` lines confirm that
 * each refusal was logged once.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "PluginFixture.h"

namespace {

class HostileInputTest : public PluginFixture {
protected:
    // Sent last: once the core has it, everything before it was handled.
    void SendSentinelAndWait(ScriptedPlugin& plugin)
    {
        ASSERT_TRUE(plugin.Send("/device/left", R"({"mac":"sentinel","product_id":"P"})"));
        ASSERT_TRUE(core_.WaitFor("left"));
    }

    void ExpectOnlyTheSentinel()
    {
        // `Calls()` holds every kind of recorded call, so exactly one call means nothing else got
        // through, not even in part.
        const std::vector<RecordingCore::Call> calls = core_.Calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ("left", calls[0].what);
        // The sentinel mac is upper-cased by the manager like any other.
        EXPECT_EQ("SENTINEL", calls[0].detail["mac"].asString());
    }
};

// One faulty message: the topic suffix appended to the plug-in's topic, and the raw payload bytes.
struct Hostile {
    const char* suffix;
    std::string payload;
};

// Builds only nested empty arrays; for example, Nested(2) gives {"devices":[[]]}.
std::string Nested(int depth) { return "{\"devices\":" + std::string(depth, '[') + std::string(depth, ']') + "}"; }

// Every message here has one fault; none may reach the core, not even in
// part, and the manager carries on. (A device list with one bad entry is
// handled without that entry: PTPDeviceListEntriesTest.)
TEST_F(HostileInputTest, FaultyMessagesAreDroppedWhole)
{
    // Each case must produce exactly one drop line in the log. A case added here raises the
    // expected count by one automatically.
    const std::vector<Hostile> cases = {
        {"/devices", R"({"devices":"all"})"},
        {"/devices", "[{\"mac\":\"a1\",\"product_id\":\"P\"}]"},
        {"/devices", Nested(200)},
        {"/devices", "{\"devices\":[], \"pad\":\"" + std::string(300 * 1024, 'x') + "\"}"},
        {"/device/new", R"({"mac":"a1"})"},
        {"/device/new", R"({"mac":"a1","product_id":"P","name":42})"},
        {"/devicestatechange", R"({"mac":"a1","product_id":"P","datapoints":[{"name":"PowerSwitch"}]})"},
        {"/deviceoffline", R"({"dev_id":12})"},
        {"/deviceoffline", R"({"mac":"a1"})"},
        {"/device/left", R"({"mac":["a1"],"product_id":"P"})"},
        {"/device/optresult", R"({"msg_id":"12","mac":"","opttype":1,"code":0})"},
        {"/firmware/check", R"({"msg_id":15,"mac":"a1","product_id":"P","type":1,"current_version":"1051","identify":1})"},
        {"/firmware/report", R"({"msg_id":15,"mac":"a1","product_id":"P","result":"ok"})"},
        {"/ptp_custom_msg", R"({"type":"text","body":")" + std::string(1024, 'b') + R"("})"},
        {"/ptp_custom_msg", R"({"type":"textextext","body":"b"})"},
        {"/device/sync", "not json at all"},
        {"/device/sync", ""},
        {"/device/sync", std::string("{\"devices\":[]}\0{\"x\":1}", 23)},
    };
    auto plugin = LivePlugin("gw01");
    for (const Hostile& c : cases) {
        // Streaming the suffix labels which case failed.
        ASSERT_TRUE(plugin->Send(c.suffix, c.payload)) << c.suffix;
    }
    SendSentinelAndWait(*plugin);
    ExpectOnlyTheSentinel();
    // One "drops" line per case, matched by the common prefix of all suffixes.
    EXPECT_EQ(static_cast<int>(cases.size()), CapturedLog::CountContaining("PTPManager drops /"));
    // At least one new-device case is logged with its mac already upper-cased.
    EXPECT_TRUE(CapturedLog::Contains("PTPManager::OnRecvPTPDeviceNew recv invalid device :A1"));
    // The 1024-byte body is reported by its length.
    EXPECT_TRUE(CapturedLog::Contains("PTP Recv Custom Msg body len:1024,too big!"));
}

TEST_F(HostileInputTest, FaultyKeepAlivesAddNoPlugIn)
{
    auto plugin = Plugin("gw01");
    for (const char* payload : {R"({"interval":"30"})", R"({})", R"([30])", R"({"interval":30,"address":1})",
                                R"({"interval":-5})", R"({"interval":4294967296})"}) {
        // Each payload is preceded by a zero-interval keep-alive and is also sent on the PTPO
        // topic, so both keep-alive parsers see every payload.
        ASSERT_TRUE(plugin->KeepAlive(0) && plugin->Send("/ptp_keepalive", payload)) << payload;
        ASSERT_TRUE(plugin->SendPTPO("/ptpo_keepalive", payload));
    }
    SendSentinelAndWait(*plugin);
    // A registered plug-in would appear here and would also be asked for its devices.
    EXPECT_TRUE(manager_->GetPTPClients().empty());
    EXPECT_TRUE(CapturedLog::Contains("ptp KeepAlive parse error!"));
    EXPECT_TRUE(CapturedLog::Contains("ptpo KeepAlive parse error!"));
    EXPECT_TRUE(CapturedLog::Contains("ptp KeepAlive interval error!"));
    EXPECT_TRUE(plugin->Received("/devices_public").empty());
}

// Plug-in ids come from topics anyone may publish: too long, empty or with
// characters that would widen a topic, they are refused before use.
TEST_F(HostileInputTest, TopicsWithBadIdsAreRefused)
{
    // 63 characters is the longest id the test expects to be accepted; the first case below is one
    // character longer.
    const std::string longest(63, 'i');
    auto plugin = Plugin("gw01");
    // A 64-character id, a 4000-character id, one with a space and one with non-ASCII bytes. Each
    // sends three messages, so 4 × 3 = 12 refusals are expected.
    for (const std::string& id : {std::string(64, 'i'), std::string(4000, 'i'), std::string("a b"),
                                  std::string("\xc3\xa9t\xc3\xa9")}) {
        auto hostile = Plugin(id);
        ASSERT_TRUE(hostile->KeepAlive(30));
        ASSERT_TRUE(hostile->KeepAlivePTPO(30));
        ASSERT_TRUE(hostile->Send("/device/new", R"({"mac":"a1","product_id":"P"})"));
    }
    // The empty id has its own log line and is not among the 12 refusals.
    auto empty = Plugin("");
    ASSERT_TRUE(empty->KeepAlive(30));
    // Characters such as % are allowed and kept as given, as the expected id list shows.
    auto odd = Plugin("%s%n%x");
    ASSERT_TRUE(odd->KeepAlive(30));
    auto edge = Plugin(longest);
    ASSERT_TRUE(edge->KeepAlive(30));
    SendSentinelAndWait(*plugin);
    // Waiting for the device-list request proves that the 63-character id was registered.
    ASSERT_TRUE(edge->WaitFor("/devices_public"));

    std::vector<std::string> ids;
    for (const _tagPTPClient& client : manager_->GetPTPClients()) {
        ids.push_back(client.ptp_id);
    }
    // The comparison is order-sensitive: odd registered before edge.
    EXPECT_EQ((std::vector<std::string>{"%s%n%x", longest}), ids);
    // None of the refused ids' new-device messages reached the core.
    ExpectOnlyTheSentinel();
    EXPECT_TRUE(CapturedLog::Contains("ptpid is null!"));
    EXPECT_EQ(12, CapturedLog::CountContaining("PTPManager refused the plug-in id of topic"));
}

// What the gateway itself publishes on plug-in topics, or another service
// relays, is not a plug-in message.
TEST_F(HostileInputTest, OutgoingAndUnknownSuffixesAreIgnored)
{
    // Outgoing suffixes, an unknown longer suffix and a PTP suffix on the PTPO topic are all
    // ignored without a drop line.
    auto plugin = LivePlugin("gw01");
    ASSERT_TRUE(plugin->Send("/device/set", R"({"msg_id":1,"mac":"a1","product_id":"P","datapoints":[]})"));
    ASSERT_TRUE(plugin->Send("/devices_public", R"({"code":1})"));
    ASSERT_TRUE(plugin->Send("/devices/extra", R"({"devices":[]})"));
    ASSERT_TRUE(plugin->Send("/ptp_keepalive/result", R"({"code":1})"));
    ASSERT_TRUE(plugin->SendPTPO("/devices", R"({"devices":[]})"));
    SendSentinelAndWait(*plugin);
    ExpectOnlyTheSentinel();
    // Ignoring differs from dropping: these messages leave no "drops" line at all.
    EXPECT_EQ(0, CapturedLog::CountContaining("PTPManager drops"));
}

} // namespace
