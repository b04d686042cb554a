// Feeds untrusted cloud messages, topic and payload as the MQTT library
// hands them over, to the device client of a gateway that is online, with
// nothing connected: the topic table, the envelope, every downstream body
// and what each hands on to the core. Whatever reaches the core must lie
// inside the message it came with. The input is the topic, a newline, then
// the payload.
// fuzz-libs: gw_cloud gw_product gw_storage common
// fuzz-libs: -lpaho-mqtt3as -lcurl -lssl -lcrypto -lsqlite3 -ljsoncpp -linih -I/usr/include/jsoncpp

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IZarniDeviceCallback.h"
#include "IZarniDeviceHooks.h"
#include "QuietLog.h"
#include "ZarniDeviceClient.h"

namespace {

constexpr int kGatewayId = 100001;
const std::vector<unsigned char> kGatewayMac = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

// Reads every byte, so that the address sanitizer sees a range that is not
// all there.
unsigned Touch(const unsigned char* bytes, int length)
{
    Check(length >= 0 && (length == 0 || bytes));
    unsigned sum = 0;
    for (int i = 0; i < length; ++i) {
        sum += bytes[i];
    }
    return sum;
}

// The core as the client reaches it: checks what it is given and answers
// reads and tickets the way the core does.
class CheckingCore : public IZarniDeviceCallback, public IZarniDeviceHooks {
public:
    CheckingCore(const unsigned char* payload, int length) : payload_(payload), length_(length) {}

    int OnInterfaceDeviceActivation(ZarniCore_DeviceActivateResult* result) override
    {
        Touch(result->mac, result->macLength);
        Touch(reinterpret_cast<const unsigned char*>(result->key), result->keyLength);
        return 0;
    }
    int OnInterfaceDeviceOnline(int, int) override { return 0; }
    int OnInterfaceDeviceOffline(int, int) override { return 0; }
    int OnInterfaceDeviceDataPointSet(int, const unsigned char* payload, int length) override
    {
        Check(length >= 1 && InPayload(payload, length));
        Touch(payload, length);
        return 0;
    }
    int OnInterfaceDeviceDataPointSet(bool, const _tagZarniCore_DataPoint*) override { return 0; }
    int OnInterfaceDeviceDataPointGet(ZarniCore_Device* device) override { return Answer(device); }
    int OnInterfaceDeviceProbe(ZarniCore_Device* device) override { return Answer(device); }
    int OnInterfaceDeviceTicketEvent(int, int, void* p, void* q) override
    {
        Check(p && !q);
        static_cast<ZarniCore_DeviceTicket*>(p)->SetValue(12345678);
        static_cast<ZarniCore_DeviceTicket*>(p)->result = 1;
        return 0;
    }
    int OnInterfaceDeviceRecvUnknownTopic(const char* topic, int payload_type, const unsigned char* body,
                                          int length) override
    {
        Check(topic && payload_type >= 0 && payload_type <= 0xFFFF && InPayload(body, length));
        Touch(body, length);
        return 0;
    }
    int OnInterfaceDeviceSysEvent(ZarniCore_SysEvent* event) override
    {
        Check(InPayload(event->data, event->length));
        Touch(event->data, event->length);
        return 0;
    }
    int OnInterfaceDeviceUpgradeEvent(int) override { return 0; }

    void OnCloudStateCallback(int, const char*) override {}
    int OnDeviceTicketEventCallback(int event, void* record) override
    {
        return OnInterfaceDeviceTicketEvent(kGatewayId, event, record, nullptr);
    }

private:
    bool InPayload(const unsigned char* bytes, int length) const
    {
        return length >= 0 && (length == 0 || (bytes >= payload_ && bytes + length <= payload_ + length_));
    }

    static int Answer(ZarniCore_Device* device)
    {
        device->response = {0x01, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01, 0x07};
        return 0;
    }

    const unsigned char* payload_;
    int length_;
};

class DeliveringClient : public ZarniDeviceClient {
public:
    using ZarniDeviceClient::ZarniDeviceClient;

    void Deliver(const std::string& topic, const std::vector<unsigned char>& payload)
    {
        ZarniCore_MQTTMessageArrived message = {topic.data(), static_cast<int>(topic.size()),
                                                payload.empty() ? nullptr : payload.data(),
                                                static_cast<int>(payload.size())};
        OnMQTTMessageArrived(&message);
    }
};

std::unique_ptr<DeliveringClient> OnlineGateway()
{
    ZarniCore_Device record;
    record.mac = kGatewayMac.data();
    record.macLength = static_cast<int>(kGatewayMac.size());
    record.productId = "p";
    record.productIdLength = 1;
    record.secondVersion = 1;
    record.softwareVersion = 2;
    record.deviceType = E_DEVICE_TYPE_GATEWAY;
    auto client =
        std::make_unique<DeliveringClient>(1001, "tcp://127.0.0.1:1", "X:DEVICE;A:2;V:1;", "", "", 0, record);
    // The id is kept while the link is down.
    client->CloudOnline(kGatewayId);
    return client;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QuietLog::Install();
    const uint8_t* newline = static_cast<const uint8_t*>(memchr(data, '\n', size));
    if (!newline) {
        return 0;
    }
    std::string topic(reinterpret_cast<const char*>(data), static_cast<size_t>(newline - data));
    if (topic.empty()) {
        return 0;
    }
    std::vector<unsigned char> payload(newline + 1, data + size);
    CheckingCore core(payload.data(), static_cast<int>(payload.size()));
    auto client = OnlineGateway();
    client->SetZarniDeviceCallback(&core);
    client->SetDeviceHooks(&core);
    client->Deliver(topic, payload);
    return 0;
}
