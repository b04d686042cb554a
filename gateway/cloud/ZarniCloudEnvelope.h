#pragma once

class XByteBuf;

// The four bytes in front of every cloud payload: the 16-bit topic type and
// the 16-bit length of the body that follows, big-endian.
class ZarniCloudEnvelope {
public:
    static constexpr int kHeaderLength = 4;
    static constexpr int kMaxBodyLength = 0xFFFF;

    // Reads a received payload; the body stays in the caller's memory. 0;
    // ZARNI_ERR_MALFORMED when the payload is shorter than the header or
    // than the body it announces, and then nothing is set. Bytes after the
    // announced body are not part of it.
    int Parse(const void* payload, int length);

    // Appends header and body; 0, ZARNI_ERR_BAD_ARGUMENT for a body that
    // the 16-bit length cannot announce, or -1 when the buffer cannot grow.
    static int Pack(int type, const void* body, int length, XByteBuf& out);

    int Type() const { return type_; }
    const unsigned char* Body() const { return body_; }
    int BodyLength() const { return body_length_; }

private:
    int type_ = 0;
    const unsigned char* body_ = nullptr;
    int body_length_ = 0;
};
