/*
 * Reads and writes the 4-byte envelope. Parse points into the caller's payload without copying it.
 * Pack appends a header and a body after checking that the 16-bit length can hold the body.
 */
#include "ZarniCloudEnvelope.h"

#include "XByteBuf.h"
#include "ZarniCore_Device.h"

int ZarniCloudEnvelope::Parse(const void* payload, int length)
{
    if (!payload || length < kHeaderLength) {
        return ZARNI_ERR_MALFORMED;
    }
    const auto* bytes = static_cast<const unsigned char*>(payload);
    // Big-endian: bytes 0x00 0x06 announce 6. With length 10, 6 fits and 7 would be rejected.
    int announced = (bytes[2] << 8) | bytes[3];
    if (announced > length - kHeaderLength) {
        return ZARNI_ERR_MALFORMED;
    }
    type_ = (bytes[0] << 8) | bytes[1];
    body_ = bytes + kHeaderLength;
    body_length_ = announced;
    return 0;
}

int ZarniCloudEnvelope::Pack(int type, const void* body, int length, XByteBuf& out)
{
    // A positive length needs a body; length 0 with a null body is allowed.
    if (length < 0 || length > kMaxBodyLength || (length > 0 && !body)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    int rc = out.WriteInt16(static_cast<int16_t>(type));
    rc |= out.WriteInt16(static_cast<int16_t>(length));
    rc |= out.WriteBytes(body, length);
    return rc;
}
