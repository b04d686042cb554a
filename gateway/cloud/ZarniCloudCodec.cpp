/*
 * Encodes and decodes the bodies of cloud device messages on XByteBuf. Each builder appends its
 * fields to the caller's buffer and ORs the result of every write, so one failed write makes the
 * return nonzero. Each parser reads through a reader built over the body and fills its outputs
 * only when no read has failed. The payload of a datapoint set and the data of a system event
 * point into the caller's body, so that body must outlive them. The log helpers print payloads as
 * hex but hide the bodies of topics that carry keys or tickets, and they mask device keys.
 */
#include "ZarniCloudCodec.h"

#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCloudEnvelope.h"
#include "ZarniCloudTopic.h"
#include "ZarniCore_Utils.h"

namespace {

// The longest field a 16-bit length prefix can announce.
constexpr size_t kMaxPrefixedLength = 0xFFFF;

// A reader over a copy of the body; offsets map back into the original.
XByteBuf ReaderOf(const unsigned char* body, int length)
{
    // A negative length gives an empty reader, so the first read fails instead of reading outside
    // the body.
    XByteBuf in(length > 0 ? length : 0, body, nullptr);
    in.Rewind();
    return in;
}

// Shows only how many bytes were hidden: a 26-byte body gives "***(26)".
std::string Withheld(int length) { return "***(" + std::to_string(length) + ")"; }

} // namespace

int ZarniCloudCodec::BuildActivationRequest(const ZarniActivationRequest& request, XByteBuf& out)
{
    // Checked before anything is written, so an oversized field leaves out untouched.
    if (request.productId.size() > kMaxPrefixedLength || request.mac.size() > kMaxPrefixedLength ||
        request.serialNumber.size() > kMaxPrefixedLength) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    // Flags start at 0xF0; a serial number adds 0x08 and a gateway id adds 0x04, so a request with
    // both sends 0xFC.
    uint8_t flags = kActivationFlags;
    if (!request.serialNumber.empty()) {
        flags |= kActivationHasSerial;
    }
    if (request.gatewayDeviceId > 0) {
        flags |= kActivationHasGateway;
    }
    int rc = out.WriteUTF(request.productId);
    // The MAC is written as a 16-bit length followed by its raw bytes.
    rc |= out.WriteInt16(static_cast<int16_t>(request.mac.size()));
    rc |= out.WriteBytes(request.mac.data(), static_cast<int>(request.mac.size()));
    rc |= out.WriteByte(flags);
    rc |= out.WriteByte(1);
    rc |= out.WriteInt16(static_cast<int16_t>(request.softwareVersion));
    rc |= out.WriteByte(1);
    rc |= out.WriteInt16(static_cast<int16_t>(request.secondVersion));
    if (flags & kActivationHasSerial) {
        rc |= out.WriteUTF(request.serialNumber);
    }
    if (flags & kActivationHasGateway) {
        rc |= out.WriteInt32(request.gatewayDeviceId);
    }
    return rc;
}

int ZarniCloudCodec::ParseActivationResult(const unsigned char* body, int length,
                                           std::vector<ZarniActivationRecord>& records)
{
    // Records follow one another until the body is used up; an empty body gives 0 and no records.
    XByteBuf in = ReaderOf(body, length);
    while (in.Remaining() > 0) {
        ZarniActivationRecord record;
        int mac_length = in.ReadUInt16();
        const unsigned char* mac = in.ReadBytes(mac_length);
        record.result = in.ReadByte();
        if (record.result == 0) {
            record.deviceId = in.ReadInt32();
            record.deviceKey = in.ReadUTF();
        }
        // A record is kept only when none of its reads failed, so a cut-short record is never
        // added.
        if (in.HasError()) {
            return ZARNI_ERR_MALFORMED;
        }
        // The MAC is copied only after the error check, because the pointer from ReadBytes is used
        // only once its read is known to be good.
        record.mac.assign(mac, mac + mac_length);
        records.push_back(std::move(record));
    }
    return 0;
}

int ZarniCloudCodec::BuildDeviceState(int type, XByteBuf& out)
{
    // A null body with length 0 is accepted by Pack, so the result is just the 4-byte envelope
    // header.
    return ZarniCloudEnvelope::Pack(type, nullptr, 0, out);
}

int ZarniCloudCodec::ParseOnlineResult(const unsigned char* body, int length, int& result)
{
    XByteBuf in = ReaderOf(body, length);
    int value = in.ReadByte();
    if (in.HasError()) {
        return ZARNI_ERR_MALFORMED;
    }
    // On failure result keeps its old value.
    result = value;
    return 0;
}

int ZarniCloudCodec::ParseMessageId(const unsigned char* body, int length, uint16_t& message_id)
{
    XByteBuf in = ReaderOf(body, length);
    uint16_t value = in.ReadUInt16();
    if (in.HasError()) {
        return ZARNI_ERR_MALFORMED;
    }
    message_id = value;
    return 0;
}

int ZarniCloudCodec::ParseDataPointSet(const unsigned char* body, int length, uint16_t& message_id,
                                       const unsigned char*& payload, int& payload_length)
{
    // The flag byte is part of every set payload.
    if (ParseMessageId(body, length, message_id) != 0 || length < 3) {
        return ZARNI_ERR_MALFORMED;
    }
    payload = body + 2;
    payload_length = length - 2;
    return 0;
}

int ZarniCloudCodec::BuildDataPointSetResult(uint16_t message_id, int result, XByteBuf& out)
{
    int rc = out.WriteInt16(static_cast<int16_t>(message_id));
    rc |= out.WriteByte(static_cast<uint8_t>(result));
    return rc;
}

int ZarniCloudCodec::BuildReadResult(uint16_t message_id, int result, const std::vector<unsigned char>& response,
                                     XByteBuf& out)
{
    int rc = BuildDataPointSetResult(message_id, result, out);
    rc |= out.WriteByte(kReadResultFlag);
    rc |= out.WriteBytes(response.data(), static_cast<int>(response.size()));
    return rc;
}

int ZarniCloudCodec::BuildTicketResult(uint16_t message_id, uint32_t ticket, XByteBuf& out)
{
    // A ticket of 0 gives result 1 and a nonzero ticket gives 0; the ticket is written either way.
    int rc = BuildDataPointSetResult(message_id, ticket != 0 ? 0 : 1, out);
    rc |= out.WriteUInt32(ticket);
    return rc;
}

int ZarniCloudCodec::ParseTicketVerify(const unsigned char* body, int length, ZarniTicketVerifyRequest& request)
{
    XByteBuf in = ReaderOf(body, length);
    ZarniTicketVerifyRequest parsed;
    parsed.messageId = in.ReadUInt16();
    parsed.value = in.ReadUInt32();
    parsed.ticket = in.ReadUInt32();
    if (in.HasError()) {
        return ZARNI_ERR_MALFORMED;
    }
    request = parsed;
    return 0;
}

int ZarniCloudCodec::BuildTicketVerifyResult(const ZarniTicketVerifyRequest& request, bool valid, int device_id,
                                             XByteBuf& out)
{
    // The platform knows 1 (valid, for that device) and 3 (refused).
    int rc = BuildDataPointSetResult(request.messageId, valid ? 1 : 3, out);
    // A refused request gets device id 0; value and ticket are echoed back from the request.
    rc |= out.WriteInt32(valid ? device_id : 0);
    rc |= out.WriteUInt32(request.value);
    rc |= out.WriteUInt32(request.ticket);
    return rc;
}

int ZarniCloudCodec::ParseSysEvent(const unsigned char* body, int length, ZarniCore_SysEvent& event)
{
    XByteBuf in = ReaderOf(body, length);
    int type = in.ReadUInt16();
    int data_length = in.ReadUInt16();
    // The data starts here, 4 bytes into the body; ReadBytes is called only so that a data length
    // running past the end raises the error.
    int offset = in.BufferOffset();
    in.ReadBytes(data_length);
    if (in.HasError()) {
        return ZARNI_ERR_MALFORMED;
    }
    event.type = type;
    event.length = data_length;
    event.data = body + offset;
    return 0;
}

int ZarniCloudCodec::BuildSysEvent(int type, const void* data, int length, XByteBuf& out)
{
    return ZarniCloudEnvelope::Pack(type, data, length, out);
}

int ZarniCloudCodec::BuildUpgradeReport(int device_id, int firmware_type, int old_version, int new_version,
                                        XByteBuf& out)
{
    // The report goes into its own buffer first, so a failed write returns before anything reaches
    // out. Its 10 bytes are then wrapped as a type 2 system event.
    XByteBuf report;
    int rc = report.WriteInt32(device_id);
    rc |= report.WriteByte(kUpgradeReportFlag);
    rc |= report.WriteByte(static_cast<uint8_t>(firmware_type));
    rc |= report.WriteInt16(static_cast<int16_t>(old_version));
    rc |= report.WriteInt16(static_cast<int16_t>(new_version));
    if (rc != 0) {
        return rc;
    }
    return BuildSysEvent(E_SYS_EVENT_UPGRADE_REPORT, report.BufferPtr(), report.BufferLen(), out);
}

int ZarniCloudCodec::BuildLogSwitch(XByteBuf& out) { return out.WriteByte(kLogSwitchOn); }

bool ZarniCloudCodec::CarriesSecret(int topic_type)
{
    switch (topic_type) {
    case E_CLOUD_TOPIC_ACTIVATION_RESULT:
    case E_CLOUD_TOPIC_SUB_VERIFY:
    case E_CLOUD_TOPIC_SUB_VERIFY_RESULT:
    case E_CLOUD_TOPIC_DEVICE_TICKET_GET_RESULT:
        return true;
    default:
        return false;
    }
}

std::string ZarniCloudCodec::DescribeForLog(int topic_type, const unsigned char* payload, int length)
{
    // Payloads of other topics, and payloads no longer than the header, are dumped whole. A
    // 30-byte activation result shows its 4 header bytes and then "***(26)".
    if (!CarriesSecret(topic_type) || length <= ZarniCloudEnvelope::kHeaderLength) {
        return ZarniCore_Utils::GetBufHex(payload, length, true, false);
    }
    return ZarniCore_Utils::GetBufHex(payload, ZarniCloudEnvelope::kHeaderLength, true, false) + " " +
           Withheld(length - ZarniCloudEnvelope::kHeaderLength);
}

std::string ZarniCloudCodec::DescribeForLog(const std::vector<ZarniActivationRecord>& records)
{
    std::string text;
    for (const ZarniActivationRecord& record : records) {
        if (!text.empty()) {
            text += "; ";
        }
        text += ZarniCore_Utils::string_format(
            "mac:%s result:%d id:%d key:%s",
            ZarniCore_Utils::GetMacHex(record.mac.data(), static_cast<int>(record.mac.size())).c_str(), record.result,
            record.deviceId, XLog::MaskSecret(record.deviceKey).c_str());
    }
    return text;
}
