// The sub-device requests of apps and of the cloud relay: each answer is
// built into a fresh buffer and answered with its type.

#include "PTPManager.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniGatewayCore.h"
#include "ZarniGatewayPayload.h"
#include "ZarniSubDevice.h"

namespace {

constexpr int kEntryFormat = 2;
constexpr uint8_t kResultOk = 0;
constexpr uint8_t kResultNoDevice = 2;

struct RequestHead {
    uint32_t message_id = 0;
    uint16_t sequence = 0;
};

RequestHead ReadHead(XByteBuf& in)
{
    RequestHead head;
    head.message_id = in.ReadUInt32();
    head.sequence = in.ReadUInt16();
    return head;
}

void WriteHead(XByteBuf& out, const RequestHead& head, uint8_t result)
{
    out.WriteUInt32(head.message_id);
    out.WriteInt16(static_cast<int16_t>(head.sequence));
    out.WriteByte(result);
}

} // namespace

bool ZarniGatewayCore::ReadDeviceReference(XByteBuf& in, DevicePtr& device)
{
    const uint8_t mac_length = in.ReadByte();
    const unsigned char* mac = in.ReadBytes(mac_length);
    const std::string product_id = in.ReadUTFByteLen();
    if (in.HasError() || !mac || mac_length == 0) {
        return false;
    }
    const std::string mac_hex = ZarniCore_Utils::GetBufHex(mac, mac_length, false, false);
    return sub_devices_.FindSubDeviceByProductIDAndMac(product_id, mac_hex, &device) && device;
}

int ZarniGatewayCore::ProcessSubDeviceRequest(IZarniLocalApp* app, int payload_type, const unsigned char* payload,
                                              int length, XByteBuf& answer)
{
    XByteBuf in(length, payload, nullptr);
    in.Rewind();
    const RequestHead head = ReadHead(in);
    if (in.HasError()) {
        XLOG_WARN("ZarniGatewayCore request %d without its head (%d bytes)", payload_type, length);
        return 0;
    }
    switch (payload_type) {
    case E_GW_PAYLOAD_DEVICE_PAIR:
        ProcessTopicDevicePair(in, head.message_id, head.sequence, answer);
        return E_GW_PAYLOAD_DEVICE_PAIR + 1;
    case E_GW_PAYLOAD_DEVICE_HANDSHAKE: {
        XByteBuf session;
        const uint8_t result = ProcessLocalTopicDeviceHandshake(app, in, session);
        WriteHead(answer, head, result);
        answer.WriteXBytes(session);
        return E_GW_PAYLOAD_DEVICE_HANDSHAKE + 1;
    }
    case E_GW_PAYLOAD_DEVICES_GET:
        ProcessTopicDevicesGet(head.message_id, head.sequence, answer);
        return E_GW_PAYLOAD_DEVICES_GET + 1;
    default:
        XLOG_WARN("ZarniGatewayCore request %s is not served", ZarniGatewayPayload::RequestName(payload_type));
        return 0;
    }
}

void ZarniGatewayCore::ProcessTopicDevicePair(XByteBuf& in, uint32_t message_id, uint16_t sequence, XByteBuf& out)
{
    const RequestHead head{message_id, sequence};
    DevicePtr device;
    if (!ReadDeviceReference(in, device)) {
        WriteHead(out, head, kResultNoDevice);
        return;
    }
    device->SetPaired(true);
    WriteHead(out, head, kResultOk);
    out.WriteUInt32(static_cast<uint32_t>(device->GetDeviceID()));
}

void ZarniGatewayCore::ProcessTopicDevicesGet(uint32_t message_id, uint16_t sequence, XByteBuf& out)
{
    if (PTPManager* ptp = ptp_.load()) {
        ptp->PublishDevices(false);
    }
    std::vector<DevicePtr> paired;
    for (const DevicePtr& device : sub_devices_.GetSubDevices()) {
        if (device && device->IsPaired()) {
            paired.push_back(device);
        }
    }
    WriteHead(out, RequestHead{message_id, sequence}, kResultOk);
    out.WriteInt16(static_cast<int16_t>(paired.size()));
    for (const DevicePtr& device : paired) {
        device->WriteToBuffer(out, kEntryFormat);
    }
    XLOG_INFO("ZarniGatewayCore response %d sub devices.", static_cast<int>(paired.size()));
}
