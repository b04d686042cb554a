/*
 * Tests that the gateway's subscriptions cover its sub-devices and survive a reconnect. The first
 * test reconnects and then drives a sub-device through activation, online, set, read, probe,
 * tickets and a system event, all of which must reach the core. The second test forgets an online
 * sub-device and expects its requests to go unanswered while the gateway's own requests are still
 * answered. Both rely on OnlineGatewayTest having brought the gateway online once.
 */
#include <string>

#include <gtest/gtest.h>

#include "CloudTestSupport.h"
#include "ZarniDeviceClient.h"

namespace {

// Counts every occurrence, unlike HasState, so a repeated state can be told apart from a single
// one.
int CountState(FakeGatewayCore& core, int state)
{
    std::lock_guard<std::mutex> guard(core.Lock());
    return static_cast<int>(std::count(core.states.begin(), core.states.end(), state));
}

class SubscriptionTest : public OnlineGatewayTest {
protected:
    ZarniDeviceClient* Client() { return core_.GetDeviceClient(); }

    // Takes the link down and lets the gateway come back as the core does.
    void Reconnect()
    {
        // Each step waits for the one before: disconnected, then reconnect, then a second ONLINE
        // (the fixture supplied the first), then subscriptions.
        ASSERT_EQ(0, Client()->MQTTDisconnect());
        ASSERT_TRUE(core_.WaitForState(E_CLOUD_STATE_DISCONNECTED));
        ASSERT_EQ(0, core_.ReconnectToServer());
        ASSERT_TRUE(core_.WaitFor([&] {
            return std::count(core_.states.begin(), core_.states.end(), E_CLOUD_STATE_ONLINE) == 2;
        }));
        ASSERT_TRUE(WaitForSubscriptions(core_, 4));
    }

    // A sub-device behind this gateway, activated on the platform.
    int ActivateSubDevice(const std::string& mac)
    {
        Json::Value arguments;
        arguments["product_id"] = SwitchProduct()["product_id"];
        arguments["mac"] = mac;
        arguments["gateway_id"] = device_id_;
        // Returns the platform's device id for the new sub-device, registered under this gateway.
        return Call("activate", arguments)["device"]["device_id"].asInt();
    }

    // What the core does for a sub-device: its online request on the
    // gateway's connection.
    void SendSubDeviceOnline(int sub_id)
    {
        const unsigned char online[] = {0x00, 0x03, 0x00, 0x00};
        std::string topic = "$3/" + std::to_string(sub_id);
        // Published on the gateway's own client under the sub-device's id, as the core would send
        // it.
        ASSERT_EQ(0, Client()->PublishTopic(topic.c_str(), 1, online, sizeof(online)));
    }

    Json::Value Request(const std::string& cmd, int device_id, Json::Value arguments = Json::Value(Json::objectValue))
    {
        // device_id is set after the caller's arguments, so it overrides any device_id already in
        // them; the default is an empty object.
        arguments["device_id"] = device_id;
        return Call(cmd, arguments);
    }
};

TEST_F(SubscriptionTest, AfterAReconnectNothingForTheGatewayOrItsSubDevicesIsLost)
{
    Reconnect();

    // A sub-device's activation result, now that the gateway has its id.
    std::string sub_mac = UniqueMac();
    Json::Value record;
    record["mac"] = sub_mac;
    record["result"] = 0;
    // This MAC is not the gateway's own, so the core only records the result and leaves its own id
    // and key alone.
    record["device_id"] = 300003;
    record["device_key"] = "k";
    Json::Value result;
    result["records"].append(record);
    Call("send_activation_result", result);
    ASSERT_TRUE(core_.WaitFor([&] { return !core_.activations.empty(); }));

    // A sub-device's online result and then its requests.
    int sub_id = ActivateSubDevice(sub_mac);
    SendSubDeviceOnline(sub_id);
    // Three online records are expected: the gateway's first connect, its reconnect, and the
    // sub-device.
    ASSERT_TRUE(core_.WaitFor([&] { return core_.onlines.size() == 3; }));
    {
        std::lock_guard<std::mutex> guard(core_.Lock());
        EXPECT_EQ(0, core_.onlines.back().result);
        EXPECT_EQ(sub_id, core_.onlines.back().deviceId);
    }
    // Only the gateway's own result is the gateway being online.
    EXPECT_EQ(2, CountState(core_, E_CLOUD_STATE_ONLINE));
    ASSERT_TRUE(WaitForSubscriptions(core_, 5));

    Json::Value set;
    Json::Value point;
    point["index"] = 1;
    point["type"] = 1;
    point["value"] = true;
    set["datapoints"].append(point);
    EXPECT_TRUE(Request("send_set", sub_id, set)["answered"].asBool());
    EXPECT_TRUE(Request("send_read", sub_id)["answered"].asBool());
    EXPECT_TRUE(Request("send_probe", sub_id)["answered"].asBool());

    // The ticket is preset before the request so the core writes it in
    // OnInterfaceDeviceTicketEvent and can match it on verification. With the ticket reset to 0,
    // the next request's answer carries result 1 instead of 0.
    core_.subDeviceTicket = 55550001;
    Json::Value ticket = Request("request_ticket", sub_id)["answer"];
    EXPECT_EQ(0, ticket["result"].asInt());
    EXPECT_EQ(55550001u, ticket["ticket"].asUInt());
    Json::Value check;
    check["ticket"] = 55550001;
    Json::Value verified = Request("verify_ticket", sub_id, check)["answer"];
    EXPECT_EQ(1, verified["result"].asInt());
    EXPECT_EQ(sub_id, verified["device_id"].asInt());
    core_.subDeviceTicket = 0;
    EXPECT_EQ(1, Request("request_ticket", sub_id)["answer"]["result"].asInt());

    // System events.
    Json::Value kick;
    kick["device_id"] = sub_id;
    Call("kick_off", kick);
    ASSERT_TRUE(core_.WaitFor([&] { return !core_.sysEvents.empty(); }));

    std::lock_guard<std::mutex> guard(core_.Lock());
    EXPECT_EQ(sub_mac, core_.activations[0].mac);
    EXPECT_EQ(5, core_.sysEvents[0].type);
    // Three ticket events: new, verify, new. issuedTickets stays empty because sub-device tickets
    // go through OnInterfaceDeviceTicketEvent, not the gateway's OnDeviceTicketEvent.
    ASSERT_EQ(3u, core_.ticketEvents.size());
    EXPECT_EQ(sub_id, core_.ticketEvents[0].deviceId);
    EXPECT_EQ(E_DEVICE_TICKET_NEW, core_.ticketEvents[0].event);
    EXPECT_EQ(E_DEVICE_TICKET_VERIFY, core_.ticketEvents[1].event);
    EXPECT_TRUE(core_.issuedTickets.empty());
}

TEST_F(SubscriptionTest, ASubDeviceGoneIsNoLongerHeard)
{
    int sub_id = ActivateSubDevice(UniqueMac());
    SendSubDeviceOnline(sub_id);
    ASSERT_TRUE(core_.WaitFor([&] { return core_.onlines.size() == 2; }));
    ASSERT_TRUE(WaitForSubscriptions(core_, 3));
    // The gateway comes first, then the sub-device.
    EXPECT_EQ((std::vector<int>{device_id_, sub_id}), Client()->GetWatchedDevices());

    Client()->ForgetDevice(sub_id);
    ASSERT_TRUE(WaitForLog("ZarniMQTTClient " + std::to_string(core_.GetClientNumber()) +
                               " unsubscribe topic succeed.",
                           7));
    Json::Value quick;
    // A short timeout keeps the expected unanswered read from holding the test up.
    quick["timeout"] = 1.5;
    EXPECT_FALSE(Request("send_read", sub_id, quick)["answered"].asBool());
    // The gateway's own read is still answered, so only the sub-device's subscription was dropped.
    EXPECT_TRUE(Request("send_read", device_id_, quick)["answered"].asBool());
    EXPECT_EQ(std::vector<int>{device_id_}, Client()->GetWatchedDevices());
}

} // namespace
