#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The wire forms shared by every binary payload: integers big-endian, floats
// as the big-endian bytes of their IEEE-754 single-precision pattern, strings
// with a 1-, 2- or 4-byte length prefix and no terminator.
//
// Every primitive takes a cursor and the end of the data and never touches a
// byte at or past the end. A reader or writer that does not fit returns -1
// and leaves the cursor (and the output) as it was, so nothing is ever half
// read or half written. Success is 0 unless told otherwise.
class ZarniByteOrder {
public:
    static constexpr size_t kMaxUTFLength = 0xFFFF;
    static constexpr size_t kMaxOneByteLength = 0xFF;
    static constexpr size_t kMaxUTF32Length = 0x7FFFFFFF;

    static int WriteByte(unsigned char** cursor, const unsigned char* end, uint8_t value);
    static int WriteInt16(unsigned char** cursor, const unsigned char* end, int16_t value);
    static int WriteInt32(unsigned char** cursor, const unsigned char* end, int32_t value);
    static int WriteUInt32(unsigned char** cursor, const unsigned char* end, uint32_t value);
    static int WriteFLOAT(unsigned char** cursor, const unsigned char* end, float value);
    // Two-byte length; texts above 65535 bytes are refused.
    static int WriteUTF(unsigned char** cursor, const unsigned char* end, std::string_view text);
    // Four-byte length; texts above 2^31 - 1 bytes are refused.
    static int WriteUTF32(unsigned char** cursor, const unsigned char* end, std::string_view text);
    // One-byte length; texts above 255 bytes are refused.
    static int WriteUTFOneByteLen(unsigned char** cursor, const unsigned char* end, std::string_view text);
    // The bytes alone (a fixed-length string or raw bytes).
    static int WriteBytes(unsigned char** cursor, const unsigned char* end, const void* data, size_t length);
    // Four bytes at a fixed place, no cursor.
    static int WriteInt32ToBuf(unsigned char* place, const unsigned char* end, int32_t value);

    static int ReadByte(const unsigned char** cursor, const unsigned char* end, uint8_t* value);
    static int ReadInt16(const unsigned char** cursor, const unsigned char* end, int16_t* value);
    static int ReadUInt16(const unsigned char** cursor, const unsigned char* end, uint16_t* value);
    static int ReadInt32(const unsigned char** cursor, const unsigned char* end, int32_t* value);
    static int ReadUInt32(const unsigned char** cursor, const unsigned char* end, uint32_t* value);
    static int ReadFloat(const unsigned char** cursor, const unsigned char* end, float* value);
    // The length prefix is unsigned (0 to 65535): a prefix with the top bit
    // set is an ordinary length and is only checked against the data left.
    // A zero length reads as an empty text.
    static int ReadUTF(const unsigned char** cursor, const unsigned char* end, std::string* text);
    // A four-byte prefix of 2^31 or more is refused as corrupt.
    static int ReadUTF32(const unsigned char** cursor, const unsigned char* end, std::string* text);
    static int ReadUTFByteLen(const unsigned char** cursor, const unsigned char* end, std::string* text);
    static int ReadFixUTF(const unsigned char** cursor, const unsigned char* end, size_t length, std::string* text);
    // Returns the length on success.
    static int ReadBytes(const unsigned char** cursor, const unsigned char* end, void* destination, size_t length);
    // Four bytes at a fixed place, no cursor.
    static int GetUInt32FromBuf(const unsigned char* place, const unsigned char* end, uint32_t* value);

private:
    static bool Fits(const unsigned char* cursor, const unsigned char* end, size_t length);
    static int WritePrefixed(unsigned char** cursor, const unsigned char* end, std::string_view text, int prefix_bytes,
                             size_t max_length);
    static int ReadPrefixed(const unsigned char** cursor, const unsigned char* end, int prefix_bytes, size_t max_length,
                            std::string* text);
};
