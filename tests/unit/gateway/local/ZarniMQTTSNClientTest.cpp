/*
 * Checks how ZarniMQTTSNClient::ProcessUDPBuffer sorts each datagram. MQTT-SN decoding is tried
 * first, and a match goes to OnRecvPacket. A datagram whose discovery header passes goes to
 * OnRecvZarniPacket. Anything else reaches neither handler and logs a decode error. Datagrams are
 * processed only between StartSNClient and StopSNClient, and sends made with no server report
 * kNoServer.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "LogCapture.h"
#include "MQTTSNCodec.h"
#include "ZarniDiscoveryPacket.h"
#include "ZarniMQTTSNClient.h"

namespace {

// Records how the base sorted each datagram.
class SortingClient : public ZarniMQTTSNClient {
public:
    SortingClient() : ZarniMQTTSNClient(E_ZARNI_MQTTSN_CLIENT_DEVICE, nullptr, "test-sn") {}
    ~SortingClient() override { StopSNClient(); }

    // 'M' entries hold the MQTT-SN message type. 'Z' entries hold the packet type times 1000 plus
    // the payload length, so type 3 with six payload bytes is 3006.
    std::vector<std::pair<char, int>> seen;

protected:
    void OnRecvPacket(int msg_type, unsigned char*, int length, sockaddr_in*, int) override
    {
        seen.push_back({'M', msg_type});
        EXPECT_GT(length, 1);
    }
    void OnRecvZarniPacket(int packet_type, unsigned char*, int payload_length, sockaddr_in*, int) override
    {
        seen.push_back({'Z', packet_type * 1000 + payload_length});
    }
};

void Offer(SortingClient& client, Bytes bytes)
{
    sockaddr_in from{};
    client.ProcessUDPBuffer(-1, bytes.data(), static_cast<int>(bytes.size()), &from, sizeof from);
}

TEST(ZarniMQTTSNClientTest, DatagramsAreSortedMQTTSNFirst)
{
    LogCapture log;
    struct Case {
        const char* name;
        Bytes datagram;
        std::vector<std::pair<char, int>> expected;
    };
    // The datagram has type 1 at byte 9 and payload length 110 at byte 11, and 12 + 110 = 122
    // would also pass the discovery header check.
    Bytes zarni_122(122, 0);
    const std::string magic = "zarni";
    std::copy(magic.begin(), magic.end(), zarni_122.begin());
    zarni_122[9] = 1;
    zarni_122[11] = 110;
    const Case cases[] = {
        {"pingresp", FromHex("0217"), {{'M', 0x17}}},
        {"three-byte length", FromHex("01000417"), {{'M', 0x17}}},
        {"discovery of 18 bytes", FromHex("7a61726e69010000000300060102060f2b2a"), {{'Z', 3006}}},
        {"discovery one byte longer", FromHex("7a61726e69010000000300060102060f2b2a00"), {}},
        {"discovery of 11 bytes", FromHex("7a61726e69010000000300"), {}},
        {"discovery of 122 bytes reads as MQTT-SN", zarni_122, {{'M', 0x61}}},
        {"noise", FromHex("ff00ff"), {}},
    };
    SortingClient client;
    client.StartSNClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.seen.clear();
        CapturedLog::Clear();
        Offer(client, c.datagram);
        EXPECT_EQ(c.expected, client.seen);
        // The decode error is logged exactly when neither handler was called.
        EXPECT_EQ(c.expected.empty(), log.Saw("ProcessUDPBuffer Decode Error!"));
    }
}

TEST(ZarniMQTTSNClientTest, AStoppedClientIgnoresDatagrams)
{
    SortingClient client;
    // Before StartSNClient a datagram reaches neither handler.
    Offer(client, FromHex("0217"));
    EXPECT_TRUE(client.seen.empty());
    client.StartSNClient();
    EXPECT_TRUE(client.IsSNClientRun());
    client.StopSNClient();
    EXPECT_FALSE(client.IsSNClientRun());
    Offer(client, FromHex("0217"));
    EXPECT_TRUE(client.seen.empty());
}

TEST(ZarniMQTTSNClientTest, SendsWithoutAServerAnswerNoServer)
{
    SortingClient client;
    const unsigned char byte = 0;
    EXPECT_EQ(XUdpStack::kNoServer, client.BroadcastBuffer(&byte, 1, 10000));
    EXPECT_EQ(XUdpStack::kNoServer, client.SendBufferTo(&byte, 1, "127.0.0.1", 10000));
    EXPECT_FALSE(client.IsUDPValid());
    EXPECT_EQ(-105, client.MQTTSNSubscribeTopic("t", 1));
}

} // namespace
