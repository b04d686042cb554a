/*
 * Encodes and decodes big-endian integers, IEEE-754 float bit patterns and length-prefixed strings
 * against a cursor and an end pointer. Each public reader or writer first proves through Fits that
 * the whole item fits, and only then copies bytes and moves the cursor. The 32-bit paths funnel
 * through WriteInt32ToBuf and GetUInt32FromBuf, and the string paths through WritePrefixed and
 * ReadPrefixed. All byte shuffling happens in the two helpers StoreBigEndian and LoadBigEndian.
 */
#include "ZarniByteOrder.h"

#include <cstring>

namespace {

// Fills place from its last byte backwards, taking the low byte each round, so 0x1234 over two
// bytes gives 0x12 0x34. Bits above the requested width are dropped, which is why the string
// writers check the length against the prefix's maximum first.
void StoreBigEndian(unsigned char* place, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        place[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

// Shifts in one byte at a time, most significant first: 0x01 0x02 gives 258.
uint32_t LoadBigEndian(const unsigned char* place, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | place[i];
    }
    return value;
}

} // namespace

bool ZarniByteOrder::Fits(const unsigned char* cursor, const unsigned char* end, size_t length)
{
    // The cursor <= end test comes before the subtraction, so end - cursor is never negative when
    // cast to size_t. A null pointer on either side fails.
    return cursor && end && cursor <= end && static_cast<size_t>(end - cursor) >= length;
}

int ZarniByteOrder::WriteByte(unsigned char** cursor, const unsigned char* end, uint8_t value)
{
    if (!cursor || !Fits(*cursor, end, 1)) {
        return -1;
    }
    *(*cursor)++ = value;
    return 0;
}

int ZarniByteOrder::WriteInt16(unsigned char** cursor, const unsigned char* end, int16_t value)
{
    if (!cursor || !Fits(*cursor, end, 2)) {
        return -1;
    }
    // The cast to uint16_t keeps the two's-complement bits, so -2 is stored as 0xFF 0xFE.
    StoreBigEndian(*cursor, static_cast<uint16_t>(value), 2);
    *cursor += 2;
    return 0;
}

int ZarniByteOrder::WriteInt32(unsigned char** cursor, const unsigned char* end, int32_t value)
{
    return WriteUInt32(cursor, end, static_cast<uint32_t>(value));
}

int ZarniByteOrder::WriteUInt32(unsigned char** cursor, const unsigned char* end, uint32_t value)
{
    // Writes at the current place and advances only when that succeeded, so a short buffer leaves
    // the cursor where it was.
    if (!cursor || WriteInt32ToBuf(*cursor, end, static_cast<int32_t>(value)) < 0) {
        return -1;
    }
    *cursor += 4;
    return 0;
}

int ZarniByteOrder::WriteFLOAT(unsigned char** cursor, const unsigned char* end, float value)
{
    uint32_t bits = 0;
    static_assert(sizeof(bits) == sizeof(value), "float must be 32 bits");
    // Copying the bytes rather than casting pointers reads the float's bit pattern without
    // breaking aliasing rules; ReadFloat reverses it the same way.
    memcpy(&bits, &value, sizeof(bits));
    return WriteUInt32(cursor, end, bits);
}

int ZarniByteOrder::WriteUTF(unsigned char** cursor, const unsigned char* end, std::string_view text)
{
    return WritePrefixed(cursor, end, text, 2, kMaxUTFLength);
}

int ZarniByteOrder::WriteUTF32(unsigned char** cursor, const unsigned char* end, std::string_view text)
{
    return WritePrefixed(cursor, end, text, 4, kMaxUTF32Length);
}

int ZarniByteOrder::WriteUTFOneByteLen(unsigned char** cursor, const unsigned char* end, std::string_view text)
{
    return WritePrefixed(cursor, end, text, 1, kMaxOneByteLength);
}

int ZarniByteOrder::WriteBytes(unsigned char** cursor, const unsigned char* end, const void* data, size_t length)
{
    // A null data pointer is accepted only for a zero length, which also skips memcpy and leaves
    // the cursor as it was.
    if (!cursor || !Fits(*cursor, end, length) || (length > 0 && !data)) {
        return -1;
    }
    if (length > 0) {
        memcpy(*cursor, data, length);
        *cursor += length;
    }
    return 0;
}

int ZarniByteOrder::WriteInt32ToBuf(unsigned char* place, const unsigned char* end, int32_t value)
{
    if (!Fits(place, end, 4)) {
        return -1;
    }
    StoreBigEndian(place, static_cast<uint32_t>(value), 4);
    return 0;
}

int ZarniByteOrder::WritePrefixed(unsigned char** cursor, const unsigned char* end, std::string_view text,
                                  int prefix_bytes, size_t max_length)
{
    // Room for prefix and text together is proven before anything is written, so the trailing
    // WriteBytes cannot fail once the prefix is in place. The max_length test keeps the size
    // within the prefix width: 300 bytes is refused for a one-byte prefix, which would otherwise
    // store 300 & 0xFF = 44.
    if (!cursor || text.size() > max_length || !Fits(*cursor, end, prefix_bytes + text.size())) {
        return -1;
    }
    StoreBigEndian(*cursor, static_cast<uint32_t>(text.size()), prefix_bytes);
    *cursor += prefix_bytes;
    return WriteBytes(cursor, end, text.data(), text.size());
}

int ZarniByteOrder::ReadByte(const unsigned char** cursor, const unsigned char* end, uint8_t* value)
{
    if (!cursor || !value || !Fits(*cursor, end, 1)) {
        return -1;
    }
    *value = *(*cursor)++;
    return 0;
}

int ZarniByteOrder::ReadInt16(const unsigned char** cursor, const unsigned char* end, int16_t* value)
{
    uint16_t bits = 0;
    if (!value || ReadUInt16(cursor, end, &bits) < 0) {
        return -1;
    }
    *value = static_cast<int16_t>(bits);
    return 0;
}

int ZarniByteOrder::ReadUInt16(const unsigned char** cursor, const unsigned char* end, uint16_t* value)
{
    if (!cursor || !value || !Fits(*cursor, end, 2)) {
        return -1;
    }
    *value = static_cast<uint16_t>(LoadBigEndian(*cursor, 2));
    *cursor += 2;
    return 0;
}

int ZarniByteOrder::ReadInt32(const unsigned char** cursor, const unsigned char* end, int32_t* value)
{
    uint32_t bits = 0;
    if (!value || ReadUInt32(cursor, end, &bits) < 0) {
        return -1;
    }
    *value = static_cast<int32_t>(bits);
    return 0;
}

int ZarniByteOrder::ReadUInt32(const unsigned char** cursor, const unsigned char* end, uint32_t* value)
{
    // GetUInt32FromBuf rejects a null value and a short buffer; the cursor moves by 4 only after
    // the value is stored.
    if (!cursor || GetUInt32FromBuf(*cursor, end, value) < 0) {
        return -1;
    }
    *cursor += 4;
    return 0;
}

int ZarniByteOrder::ReadFloat(const unsigned char** cursor, const unsigned char* end, float* value)
{
    uint32_t bits = 0;
    if (!value || ReadUInt32(cursor, end, &bits) < 0) {
        return -1;
    }
    memcpy(value, &bits, sizeof(bits));
    return 0;
}

int ZarniByteOrder::ReadUTF(const unsigned char** cursor, const unsigned char* end, std::string* text)
{
    return ReadPrefixed(cursor, end, 2, kMaxUTFLength, text);
}

int ZarniByteOrder::ReadUTF32(const unsigned char** cursor, const unsigned char* end, std::string* text)
{
    return ReadPrefixed(cursor, end, 4, kMaxUTF32Length, text);
}

int ZarniByteOrder::ReadUTFByteLen(const unsigned char** cursor, const unsigned char* end, std::string* text)
{
    return ReadPrefixed(cursor, end, 1, kMaxOneByteLength, text);
}

int ZarniByteOrder::ReadFixUTF(const unsigned char** cursor, const unsigned char* end, size_t length, std::string* text)
{
    if (!cursor || !text || !Fits(*cursor, end, length)) {
        return -1;
    }
    // The length comes from the caller, not from the data, and embedded NUL bytes are kept because
    // assign is given the explicit length.
    text->assign(reinterpret_cast<const char*>(*cursor), length);
    *cursor += length;
    return 0;
}

int ZarniByteOrder::ReadBytes(const unsigned char** cursor, const unsigned char* end, void* destination, size_t length)
{
    // Capping the length at kMaxUTF32Length lets the return value, which is the length itself, fit
    // in an int.
    if (!cursor || !Fits(*cursor, end, length) || length > kMaxUTF32Length || (length > 0 && !destination)) {
        return -1;
    }
    if (length > 0) {
        memcpy(destination, *cursor, length);
        *cursor += length;
    }
    return static_cast<int>(length);
}

int ZarniByteOrder::GetUInt32FromBuf(const unsigned char* place, const unsigned char* end, uint32_t* value)
{
    if (!value || !Fits(place, end, 4)) {
        return -1;
    }
    *value = LoadBigEndian(place, 4);
    return 0;
}

int ZarniByteOrder::ReadPrefixed(const unsigned char** cursor, const unsigned char* end, int prefix_bytes,
                                 size_t max_length, std::string* text)
{
    if (!cursor || !text || !Fits(*cursor, end, prefix_bytes)) {
        return -1;
    }
    // The prefix is read as unsigned and checked against max_length, so with four bytes, 0x80 0x00
    // 0x00 0x00 reads as 2147483648 and is refused before any text is copied.
    size_t length = LoadBigEndian(*cursor, prefix_bytes);
    if (length > max_length || !Fits(*cursor + prefix_bytes, end, length)) {
        return -1;
    }
    const unsigned char* start = *cursor + prefix_bytes;
    text->assign(reinterpret_cast<const char*>(start), length);
    *cursor = start + length;
    return 0;
}
