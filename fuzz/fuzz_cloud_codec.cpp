// Feeds untrusted payloads of the cloud device protocol to the envelope and
// to the reader of the body its topic type names: activation and online
// results, datapoint set, read and probe, ticket request and verification,
// system event. Every value read must be the one the bytes hold, and nothing
// may point outside the payload.
// fuzz-sources: XByteBuf.cpp ZarniByteOrder.cpp ZarniBase64.cpp ZarniCore_Utils.cpp ZarniMD5.cpp ZarniAES.cpp
// fuzz-sources: ZarniRandom.cpp ZarniNetwork.cpp ZarniMemCache.cpp MemPool.cpp XLock.cpp XLog.cpp XLogFile.cpp
// fuzz-sources: gateway/cloud/ZarniCloudCodec.cpp gateway/cloud/ZarniCloudEnvelope.cpp
// fuzz-libs: -lcrypto

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "XByteBuf.h"
#include "ZarniCloudCodec.h"
#include "ZarniCloudEnvelope.h"
#include "ZarniCloudTopic.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

unsigned BigEndian(const unsigned char* bytes, int count)
{
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

bool Inside(const unsigned char* pointer, int length, const unsigned char* body, int body_length)
{
    return length >= 0 && pointer >= body && pointer + length <= body + body_length;
}

// The records written back are the bytes they were read from.
void CheckActivationResult(const unsigned char* body, int length)
{
    std::vector<ZarniActivationRecord> records;
    int rc = ZarniCloudCodec::ParseActivationResult(body, length, records);
    Check(rc == 0 || rc == ZARNI_ERR_MALFORMED);
    XByteBuf out;
    for (const ZarniActivationRecord& record : records) {
        Check(record.result >= 0 && record.result <= 0xFF);
        out.WriteInt16(static_cast<int16_t>(record.mac.size()));
        out.WriteBytes(record.mac.data(), static_cast<int>(record.mac.size()));
        out.WriteByte(static_cast<uint8_t>(record.result));
        if (record.result == 0) {
            out.WriteInt32(record.deviceId);
            out.WriteUTF(record.deviceKey);
        } else {
            Check(record.deviceId == 0 && record.deviceKey.empty());
        }
    }
    Check(out.BufferLen() <= length && (out.BufferLen() == 0 || memcmp(out.BufferPtr(), body, out.BufferLen()) == 0));
    Check(rc != 0 || out.BufferLen() == length);
    ZarniCloudCodec::DescribeForLog(records);
}

void CheckOnlineResult(const unsigned char* body, int length)
{
    int result = -1;
    if (ZarniCloudCodec::ParseOnlineResult(body, length, result) != 0) {
        Check(length < 1 && result == -1);
        return;
    }
    Check(length >= 1 && result == body[0]);
}

void CheckMessageId(const unsigned char* body, int length)
{
    uint16_t id = 0xBEEF;
    if (ZarniCloudCodec::ParseMessageId(body, length, id) != 0) {
        Check(length < 2 && id == 0xBEEF);
        return;
    }
    Check(length >= 2 && id == BigEndian(body, 2));
}

void CheckDataPointSet(const unsigned char* body, int length)
{
    uint16_t id = 0;
    const unsigned char* payload = nullptr;
    int payload_length = -1;
    if (ZarniCloudCodec::ParseDataPointSet(body, length, id, payload, payload_length) != 0) {
        Check(length < 3 && payload == nullptr && payload_length == -1);
        return;
    }
    Check(id == BigEndian(body, 2) && payload == body + 2 && payload_length == length - 2);
    Check(payload_length >= 1 && Inside(payload, payload_length, body, length));
}

void CheckTicketVerify(const unsigned char* body, int length)
{
    ZarniTicketVerifyRequest request;
    if (ZarniCloudCodec::ParseTicketVerify(body, length, request) != 0) {
        Check(length < 10 && request.messageId == 0 && request.value == 0 && request.ticket == 0);
        return;
    }
    Check(request.messageId == BigEndian(body, 2) && request.value == BigEndian(body + 2, 4) &&
          request.ticket == BigEndian(body + 6, 4));
    XByteBuf answer;
    Check(ZarniCloudCodec::BuildTicketVerifyResult(request, true, 7, answer) == 0 && answer.BufferLen() == 15);
    Check(memcmp(answer.BufferPtr() + 7, body + 2, 8) == 0);
}

void CheckSysEvent(const unsigned char* body, int length)
{
    ZarniCore_SysEvent event = {-1, -1, nullptr};
    if (ZarniCloudCodec::ParseSysEvent(body, length, event) != 0) {
        Check(event.type == -1 && event.length == -1 && event.data == nullptr);
        Check(length < 4 || static_cast<int>(BigEndian(body + 2, 2)) > length - 4);
        return;
    }
    Check(event.type == static_cast<int>(BigEndian(body, 2)) && event.length == static_cast<int>(BigEndian(body + 2, 2)));
    Check(event.data == body + 4 && Inside(event.data, event.length, body, length));
}

void CheckBody(int type, const unsigned char* body, int length)
{
    switch (type) {
    case E_CLOUD_TOPIC_ACTIVATION_RESULT:
        CheckActivationResult(body, length);
        break;
    case E_CLOUD_TOPIC_DEVICE_ONLINE_RESULT:
        CheckOnlineResult(body, length);
        break;
    case E_CLOUD_TOPIC_DEVICE_DATAPOINT_SET:
        CheckDataPointSet(body, length);
        break;
    case E_CLOUD_TOPIC_SYS_EVENT:
        CheckSysEvent(body, length);
        break;
    case E_CLOUD_TOPIC_SUB_VERIFY:
        CheckTicketVerify(body, length);
        break;
    default:
        // Read, probe and ticket requests carry only their message id.
        CheckMessageId(body, length);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the payload, so that a read past it is caught.
    std::vector<unsigned char> payload(data, data + size);
    const unsigned char* bytes = payload.empty() ? nullptr : payload.data();
    int length = static_cast<int>(payload.size());
    ZarniCloudEnvelope envelope;
    int type = length >= 2 ? static_cast<int>(BigEndian(bytes, 2)) : E_CLOUD_TOPIC_UNKNOWN;
    ZarniCloudCodec::DescribeForLog(type, bytes, length);
    if (envelope.Parse(bytes, length) != 0) {
        Check(length < ZarniCloudEnvelope::kHeaderLength || static_cast<int>(BigEndian(bytes + 2, 2)) > length - 4);
        Check(envelope.Body() == nullptr && envelope.BodyLength() == 0);
        return 0;
    }
    Check(envelope.Type() == type && envelope.Body() == bytes + ZarniCloudEnvelope::kHeaderLength);
    Check(Inside(envelope.Body(), envelope.BodyLength(), bytes, length));

    XByteBuf again;
    Check(ZarniCloudEnvelope::Pack(envelope.Type(), envelope.Body(), envelope.BodyLength(), again) == 0);
    Check(again.BufferLen() == ZarniCloudEnvelope::kHeaderLength + envelope.BodyLength());
    Check(memcmp(again.BufferPtr(), bytes, again.BufferLen()) == 0);

    // A body of its own size, so that a read past the announced length is
    // caught too.
    std::vector<unsigned char> body(envelope.Body(), envelope.Body() + envelope.BodyLength());
    CheckBody(envelope.Type(), body.empty() ? nullptr : body.data(), static_cast<int>(body.size()));
    return 0;
}
