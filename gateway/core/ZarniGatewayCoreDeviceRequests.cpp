// The sub-device requests of apps and of the cloud relay: each answer is
// built into a fresh buffer and answered with its type.

#include "PTPManager.h"
#include "ZarniAutomation.h"
#include "ZarniCore_Device.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniGatewayCore.h"
#include "ZarniGatewayPayload.h"
#include "ZarniSubDevice.h"

namespace {

// Format argument given to each sub-device's WriteToBuffer when paired devices are listed.
constexpr int kEntryFormat = 2;
// Result byte written after the echoed head. 0 means success. 2 answers an unreadable or unknown
// device reference in pair and unpair. 1 answers the same case in attribute get and set.
constexpr uint8_t kResultOk = 0;
constexpr uint8_t kResultNoDevice = 2;
constexpr uint8_t kResultUnknownDevice = 1;
// The only attribute id these handlers know. A get for any other id answers with an empty list,
// and a set ignores entries with any other id.
constexpr uint8_t kAttributeName = 1;
// Frame type accepted for ticket items, and written in front of each answered item.
constexpr uint8_t kTicketFrameType = 1;
// "UnPairDirectDel": 0 marks the device unpaired, 1 also deletes it.
constexpr int kUnpairMark = 0;
// Any other value of unpair_del_device_ takes the default branch of ProcessTopicDeviceUnpair. That
// branch leaves the device's local pairing as it is and only asks the PTPManager to delete the
// device.
constexpr int kUnpairDelete = 1;

// Every request payload starts with a 4-byte message id and a 2-byte sequence. Both are echoed at
// the start of the answer so the sender can match it to its request.
struct RequestHead {
    uint32_t message_id = 0;
    uint16_t sequence = 0;
};

// Reads the 6 head bytes in order. A payload too short for them sets the buffer's error flag,
// which callers check with HasError.
RequestHead ReadHead(XByteBuf& in)
{
    RequestHead head;
    head.message_id = in.ReadUInt32();
    head.sequence = in.ReadUInt16();
    return head;
}

// Every answer in this file starts with these 7 bytes: message id (4), sequence (2, written
// through a signed cast that keeps the same bits), then the result byte.
void WriteHead(XByteBuf& out, const RequestHead& head, uint8_t result)
{
    out.WriteUInt32(head.message_id);
    out.WriteInt16(static_cast<int16_t>(head.sequence));
    out.WriteByte(result);
}

} // namespace

// A device reference is one MAC-length byte, that many MAC bytes, then the product id read by
// ReadUTFByteLen. The MAC is turned into hex text because the sub-device store is searched by
// product id and hex MAC.
bool ZarniGatewayCore::ReadDeviceReference(XByteBuf& in, DevicePtr& device)
{
    const uint8_t mac_length = in.ReadByte();
    const unsigned char* mac = in.ReadBytes(mac_length);
    const std::string product_id = in.ReadUTFByteLen();
    // Reads past the end set the error flag instead of stopping, so one check after all three
    // reads covers a short payload. A zero-length MAC is refused even when it reads cleanly.
    if (in.HasError() || !mac || mac_length == 0) {
        return false;
    }
    const std::string mac_hex = ZarniCore_Utils::GetBufHex(mac, mac_length, false, false);
    // False when no sub-device matches or the match comes back as a null pointer.
    return sub_devices_.FindSubDeviceByProductIDAndMac(product_id, mac_hex, &device) && device;
}

// Parses the shared head, then hands the rest of the payload to the handler for payload_type. Each
// handler fills answer. The return value is the answer's payload type, always the request type
// plus one, for example E_GW_PAYLOAD_DEVICES_GET + 1. It is 0 when nothing is to be published, and
// OnRecvTopicSubDevice publishes only for positive values.
int ZarniGatewayCore::ProcessSubDeviceRequest(IZarniLocalApp* app, int payload_type, const unsigned char* payload,
                                              int length, XByteBuf& answer)
{
    XByteBuf in(length, payload, nullptr);
    in.Rewind();
    const RequestHead head = ReadHead(in);
    // Without a message id and sequence there is nothing to address an answer to, so a payload
    // under 6 bytes gets no answer at all.
    if (in.HasError()) {
        XLOG_WARN("ZarniGatewayCore request %d without its head (%d bytes)", payload_type, length);
        return 0;
    }
    switch (payload_type) {
    case E_GW_PAYLOAD_DEVICE_PAIR:
        ProcessTopicDevicePair(in, head.message_id, head.sequence, answer);
        return E_GW_PAYLOAD_DEVICE_PAIR + 1;
    case E_GW_PAYLOAD_DEVICE_HANDSHAKE: {
        // The handshake is the only case that writes its own head here. The session bytes follow
        // the result byte whatever the result is.
        XByteBuf session;
        const uint8_t result = ProcessLocalTopicDeviceHandshake(app, in, session);
        WriteHead(answer, head, result);
        answer.WriteXBytes(session);
        return E_GW_PAYLOAD_DEVICE_HANDSHAKE + 1;
    }
    case E_GW_PAYLOAD_DEVICES_GET:
        // This request carries nothing after the head, so the rest of in is not read.
        ProcessTopicDevicesGet(head.message_id, head.sequence, answer);
        return E_GW_PAYLOAD_DEVICES_GET + 1;
    case E_GW_PAYLOAD_DEVICE_SEARCH:
        ProcessTopicDeviceSearch(in, head.message_id, head.sequence, answer);
        return E_GW_PAYLOAD_DEVICE_SEARCH + 1;
    case E_GW_PAYLOAD_DEVICE_UNPAIR:
        ProcessTopicDeviceUnpair(in, head.message_id, head.sequence, answer);
        return E_GW_PAYLOAD_DEVICE_UNPAIR + 1;
    case E_GW_PAYLOAD_ATTRIBUTE_GET:
        ProcessTopicAttributeGet(in, head.message_id, head.sequence, answer);
        return E_GW_PAYLOAD_ATTRIBUTE_GET + 1;
    case E_GW_PAYLOAD_ATTRIBUTE_SET:
        ProcessTopicAttributeSet(in, head.message_id, head.sequence, answer);
        return E_GW_PAYLOAD_ATTRIBUTE_SET + 1;
    case E_GW_PLAYLOAD_DEVICE_TICKET_GET:
        ProcessTopicDeviceTicketGet(in, head.message_id, head.sequence, answer);
        return E_GW_PLAYLOAD_DEVICE_TICKET_GET + 1;
    default:
        // Unserved types return 0, so they are only logged and never answered.
        XLOG_WARN("ZarniGatewayCore request %s is not served", ZarniGatewayPayload::RequestName(payload_type));
        return 0;
    }
}

// Marks the referenced sub-device paired. On success the answer body is its device id as 4 bytes;
// if the reference fails, only the head with result 2 is sent.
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

// Lets the PTPManager publish its device list when one is loaded, then answers with the paired,
// non-null sub-devices. The body is a 2-byte count followed by one entry per device. For example,
// with 5 sub-devices of which 3 are paired, the count is 3 and three entries follow.
void ZarniGatewayCore::ProcessTopicDevicesGet(uint32_t message_id, uint16_t sequence, XByteBuf& out)
{
    if (PTPManager* ptp = ptp_.load()) {
        ptp->PublishDevices(false);
    }
    // Collected first because the count has to be written before the entries.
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

// Once the device is found, the result is always 0, whichever branch unpair_del_device_ selects.
void ZarniGatewayCore::ProcessTopicDeviceUnpair(XByteBuf& in, uint32_t message_id, uint16_t sequence, XByteBuf& out)
{
    const RequestHead head{message_id, sequence};
    DevicePtr device;
    if (!ReadDeviceReference(in, device)) {
        WriteHead(out, head, kResultNoDevice);
        return;
    }
    // Copied before the switch so the same strings serve the PTP delete, the automation notice and
    // the local delete in the delete branch.
    const std::string product_id = device->GetProductID();
    const std::string mac = device->GetMacHex();
    PTPManager* ptp = ptp_.load();
    switch (unpair_del_device_) {
    case kUnpairMark:
        device->SetPaired(false);
        break;
    case kUnpairDelete:
        device->SetPaired(false);
        if (ptp) {
            ptp->DeleteDevice(product_id, mac, 0);
        }
        // In the delete branch the automation is told of the leaving device before the local
        // record is deleted.
        if (ZarniAutomation* automation = GetAutomation()) {
            automation->OnDeviceLeaving(product_id, mac);
        }
        sub_devices_.DeleteSubDevice(product_id, mac, true, false);
        break;
    default:
        if (ptp) {
            ptp->DeleteDevice(product_id, mac, 0);
        }
        break;
    }
    WriteHead(out, head, kResultOk);
}

// Unlike the set request, the attribute id byte comes before the device reference here. A known
// name attribute answers with count 1, id 1 and the name via WriteUTF. An unknown device answers
// with result 1 and no body.
void ZarniGatewayCore::ProcessTopicAttributeGet(XByteBuf& in, uint32_t message_id, uint16_t sequence, XByteBuf& out)
{
    const RequestHead head{message_id, sequence};
    const uint8_t attribute = in.ReadByte();
    DevicePtr device;
    if (!ReadDeviceReference(in, device)) {
        WriteHead(out, head, kResultUnknownDevice);
        return;
    }
    WriteHead(out, head, kResultOk);
    if (attribute != kAttributeName) {
        out.WriteByte(0);
        return;
    }
    out.WriteByte(1);
    out.WriteByte(kAttributeName);
    out.WriteUTF(device->GetDeviceNameForInit());
}

// The payload is a device reference, then a count byte, then entries of one id byte each. A name
// entry also carries a WriteUTF-style string. The result is 0 whenever the device is found, even
// if no entry was applied.
void ZarniGatewayCore::ProcessTopicAttributeSet(XByteBuf& in, uint32_t message_id, uint16_t sequence, XByteBuf& out)
{
    const RequestHead head{message_id, sequence};
    DevicePtr device;
    if (!ReadDeviceReference(in, device)) {
        WriteHead(out, head, kResultUnknownDevice);
        return;
    }
    const uint8_t count = in.ReadByte();
    bool named = false;
    // The loop stops at the first read error, so a truncated entry ends the parsing. If several
    // names arrive, the last one read wins.
    for (int i = 0; i < count && !in.HasError(); ++i) {
        if (in.ReadByte() != kAttributeName) {
            continue;
        }
        const std::string name = in.ReadUTF();
        if (!in.HasError()) {
            device->SetDeviceNameByApp(name);
            named = true;
        }
    }
    // Saved once after the loop, and only when at least one name was applied.
    if (named) {
        sub_devices_.SaveSubDevice(*device);
    }
    WriteHead(out, head, kResultOk);
}

// Items are read by their whole length and never past the payload's end.
void ZarniGatewayCore::ProcessTopicDeviceTicketGet(XByteBuf& in, uint32_t message_id, uint16_t sequence,
                                                   XByteBuf& out)
{
    // The first byte is consumed, but its value is not used. The count byte follows, then items of
    // frame type (1 byte), length (2 bytes) and body.
    in.ReadByte();
    const uint8_t count = in.ReadByte();
    XByteBuf items;
    int answered = 0;
    for (int i = 0; i < count && !in.HasError(); ++i) {
        const uint8_t frame_type = in.ReadByte();
        const uint16_t item_length = in.ReadUInt16();
        // A truncated item ends the loop, and the items answered before it are still sent.
        if (in.HasError() || item_length > in.Remaining()) {
            break;
        }
        const unsigned char* item = in.ReadBytes(item_length);
        if (frame_type != kTicketFrameType || item_length == 0) {
            XLOG_WARN("ZarniGatewayCore::ProcessTopicDeviceTicketGet frame type unknown %d", frame_type);
            continue;
        }
        // AnswerTicketItem returns true whenever the item's device reference parses, even if no
        // ticket was issued. So answered counts items written to the answer, not tickets granted.
        answered += AnswerTicketItem(item, item_length, items) ? 1 : 0;
    }
    // The result is always 0; success or failure shows per item through its ticket length byte.
    WriteHead(out, RequestHead{message_id, sequence}, kResultOk);
    out.WriteByte(static_cast<uint8_t>(answered));
    out.WriteXBytes(items);
}

// The item holds a device reference like the one ReadDeviceReference reads. If it cannot be read,
// nothing is written and false is returned. Otherwise one answer item is appended: frame type,
// 2-byte reference length, the rebuilt reference, then either the byte 4 and the 4-byte ticket, or
// the byte 0. A granted ticket therefore adds 5 bytes after the reference, and a refused one adds
// 1.
bool ZarniGatewayCore::AnswerTicketItem(const unsigned char* item, int length, XByteBuf& out)
{
    XByteBuf in(length, item, nullptr);
    in.Rewind();
    const uint8_t mac_length = in.ReadByte();
    const unsigned char* mac = in.ReadBytes(mac_length);
    if (in.HasError() || mac_length == 0 || !mac) {
        XLOG_WARN("ZarniGatewayCore::ProcessTopicDeviceTicketGet MAC Unknown");
        return false;
    }
    const std::string product_id = in.ReadUTFByteLen();
    if (in.HasError()) {
        XLOG_WARN("ZarniGatewayCore::ProcessTopicDeviceTicketGet Product ID Unknown");
        return false;
    }
    const std::string mac_hex = ZarniCore_Utils::GetBufHex(mac, mac_length, false, false);
    DevicePtr device;
    ZarniCore_DeviceTicket record;
    bool issued = false;
    // An unknown or unpaired device still gets an item in the answer, with no ticket. A ticket
    // counts as issued only when OnDeviceTicketEvent returns 0.
    if (!sub_devices_.FindSubDeviceByProductIDAndMac(product_id, mac_hex, &device) || !device) {
        XLOG_WARN("ZarniGatewayCore::ProcessTopicDeviceTicketGet Device Unfound %s|%s", product_id.c_str(),
                  mac_hex.c_str());
    } else if (!device->IsPaired()) {
        XLOG_WARN("ZarniGatewayCore::ProcessTopicDeviceTicketGet Device unpaired %s|%s", product_id.c_str(),
                  mac_hex.c_str());
    } else {
        issued = device->OnDeviceTicketEvent(E_DEVICE_TICKET_NEW, &record, nullptr) == 0;
    }
    // The item's length is the device reference's, as in the request.
    XByteBuf reference;
    // Built in its own buffer so its size is known before the 2-byte length field is written.
    reference.WriteByte(mac_length);
    reference.WriteBytes(mac, mac_length);
    reference.WriteUTFOneByteLen(product_id);
    out.WriteByte(kTicketFrameType);
    out.WriteInt16(static_cast<int16_t>(reference.BufferLen()));
    out.WriteXBytes(reference);
    if (issued) {
        // The 4 matches the size of the ticket value that follows; a lone 0 means no value
        // follows.
        out.WriteByte(4);
        out.WriteUInt32(record.Value());
    } else {
        out.WriteByte(0);
    }
    return true;
}
