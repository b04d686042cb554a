// Feeds a conversation of untrusted datagrams from one app to the
// gateway's device side: the input is a run of datagrams, each a 2-byte
// big-endian length and that many bytes. The app has advertised and been
// accepted first, so handshakes, topics and sessions are reached; answers go
// to a loopback port where nothing listens. Nothing may read outside a
// datagram or grow without bound.
// fuzz-libs: gw_local gw_plugin gw_subdevice gw_broker gw_cloud gw_product gw_storage common
// fuzz-libs: -lpaho-mqtt3as -lcurl -lssl -lcrypto -lsqlite3 -ljsoncpp -linih -I/usr/include/jsoncpp

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "MQTTSNCodec.h"
#include "QuietLog.h"
#include "XUdpServer.h"
#include "ZarniSNDeviceClient.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

// The device side under test; made once, its connections cleared per input.
struct Fixture {
    Fixture()
    {
        QuietLog::Install();
        server.Start(0);
        client = std::make_unique<ZarniSNDeviceClient>(&server);
        ZarniSNDeviceClient::Identity identity;
        identity.product_id = "prod-1";
        identity.mac_hex = "A1B2C3D4E5F6";
        identity.device_id = 4242;
        client->SetIdentity(identity);
        uint8_t signature[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        client->AddPairingInfo(1, signature, 16);
        client->SetKeepAliveTimes(1000000, 1000000, 1000000);
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        from.sin_port = htons(9);
    }

    void Offer(const uint8_t* data, int length)
    {
        std::vector<uint8_t> datagram(data, data + length);
        client->ProcessUDPBuffer(-1, datagram.empty() ? nullptr : datagram.data(), length, &from, sizeof from);
    }

    XUdpServer server;
    std::unique_ptr<ZarniSNDeviceClient> client;
    sockaddr_in from{};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    ZarniSNDeviceClient& client = *fixture.client;
    client.StartSNClient();
    std::vector<uint8_t> out;
    MQTTSNCodec::SerializeAdvertise({0x2A, 30}, out);
    fixture.Offer(out.data(), static_cast<int>(out.size()));
    MQTTSNCodec::SerializeConnack(MQTTSN_RC_ACCEPTED, out);
    fixture.Offer(out.data(), static_cast<int>(out.size()));
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t length = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (length > size - pos) {
            length = size - pos;
        }
        fixture.Offer(data + pos, static_cast<int>(length));
        pos += length;
    }
    Check(client.GetLocalAppCount() <= 1);
    client.StopSNClient();
    Check(client.GetLocalAppCount() == 0);
    return 0;
}
