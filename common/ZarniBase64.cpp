/*
 * Encodes and decodes Base64 through four shared helpers. EncodedLength and DecodedLength work out
 * the size, and DecodedLength also fully checks the text, before anything is written; EncodeInto
 * and DecodeInto then convert into memory supplied by the entry point or the caller. The C entry
 * points either malloc a buffer with one extra NUL byte or fill a caller's buffer after checking
 * its capacity, and the C++ wrappers use std::string and std::vector. Each decoder checks the text
 * before converting, so a rejected text leaves the output untouched.
 */
#include "ZarniBase64.h"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both markers are negative, so a single < 0 test rejects an outside byte or an "=" in the body of
// a text.
constexpr int8_t kInvalid = -1;
constexpr int8_t kPad = -2;

// Built at compile time: all 256 entries start invalid, then each alphabet character maps to its
// 6-bit index.
constexpr std::array<int8_t, 256> BuildDecodeTable()
{
    std::array<int8_t, 256> table{};
    for (auto& entry : table) {
        entry = kInvalid;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    table[static_cast<unsigned char>('=')] = kPad;
    return table;
}

constexpr std::array<int8_t, 256> kDecode = BuildDecodeTable();

bool EncodedLength(size_t length, size_t* encoded)
{
    // The bound keeps (length + 2) / 3 * 4 from overflowing size_t; 5 bytes, for example, give (7
    // / 3) * 4 = 8 characters.
    if (length > SIZE_MAX / 4 * 3 - 3) {
        return false;
    }
    *encoded = (length + 2) / 3 * 4;
    return true;
}

void EncodeInto(const unsigned char* data, size_t length, char* out)
{
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes make 24 bits, read from the top as four 6-bit alphabet indices.
        uint32_t triple = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
        out[o++] = kAlphabet[(triple >> 18) & 0x3F];
        out[o++] = kAlphabet[(triple >> 12) & 0x3F];
        out[o++] = kAlphabet[(triple >> 6) & 0x3F];
        out[o++] = kAlphabet[triple & 0x3F];
    }
    size_t left = length - i;
    if (left == 0) {
        return;
    }
    // A tail of one byte gives two characters and "=="; a tail of two bytes gives three characters
    // and "=". "M" (0x4D) encodes to "TQ==".
    uint32_t triple = uint32_t{data[i]} << 16 | (left == 2 ? uint32_t{data[i + 1]} << 8 : 0);
    out[o++] = kAlphabet[(triple >> 18) & 0x3F];
    out[o++] = kAlphabet[(triple >> 12) & 0x3F];
    out[o++] = left == 2 ? kAlphabet[(triple >> 6) & 0x3F] : '=';
    out[o++] = '=';
}

// Checks the whole text and counts its bytes; 0, -1 or -3.
int DecodedLength(const char* text, size_t length, size_t* decoded)
{
    if (length % 4 != 0) {
        return -1;
    }
    if (length == 0) {
        *decoded = 0;
        return 0;
    }
    // A non-empty text has at least 4 characters here, so text[length - 2] is in range. At most
    // two trailing "=" count as padding.
    size_t pads = text[length - 1] == '=' ? (text[length - 2] == '=' ? 2 : 1) : 0;
    for (size_t i = 0; i < length - pads; ++i) {
        // An "=" before the padding maps to kPad, which is negative, so it is rejected like any
        // other character outside the alphabet.
        if (kDecode[static_cast<unsigned char>(text[i])] < 0) {
            return -3;
        }
    }
    // Bits that the padding leaves over must be zero, so every byte string
    // has exactly one text.
    int last = kDecode[static_cast<unsigned char>(text[length - pads - 1])];
    // One pad leaves 2 spare bits in the last character and two pads leave 4: "TQ==" passes, but
    // "TR==" fails because 17 & 0x0F is 1.
    if ((pads == 1 && (last & 0x03) != 0) || (pads == 2 && (last & 0x0F) != 0)) {
        return -3;
    }
    *decoded = length / 4 * 3 - pads;
    return 0;
}

void DecodeInto(const char* text, size_t length, unsigned char* out, size_t decoded)
{
    size_t o = 0;
    for (size_t i = 0; i < length; i += 4) {
        uint32_t quad = 0;
        for (size_t k = 0; k < 4; ++k) {
            int8_t value = kDecode[static_cast<unsigned char>(text[i + k])];
            // Padding characters count as zero bits, so the last group still shifts into place;
            // the o < decoded test then drops the bytes they would produce.
            quad = quad << 6 | static_cast<uint32_t>(value < 0 ? 0 : value);
        }
        for (int shift = 16; shift >= 0 && o < decoded; shift -= 8) {
            out[o++] = static_cast<unsigned char>((quad >> shift) & 0xFF);
        }
    }
}

} // namespace

unsigned char* zarni_base64_encode(const unsigned char* data, size_t length, size_t* output_length)
{
    size_t encoded = 0;
    if (!output_length || (length > 0 && !data) || !EncodedLength(length, &encoded)) {
        return nullptr;
    }
    auto* out = static_cast<char*>(malloc(encoded + 1));
    if (!out) {
        return nullptr;
    }
    EncodeInto(data, length, out);
    out[encoded] = '\0';
    *output_length = encoded;
    return reinterpret_cast<unsigned char*>(out);
}

int zarni_base64_encode_pro(const unsigned char* data, size_t length, size_t* output_length, char* buffer,
                            size_t capacity)
{
    size_t encoded = 0;
    if (!output_length || (length > 0 && !data) || !EncodedLength(length, &encoded)) {
        return -1;
    }
    // Only encoded bytes are needed, since no terminator is written. A null buffer passes only
    // when the text is empty.
    if (capacity < encoded || (encoded > 0 && !buffer)) {
        return -1;
    }
    EncodeInto(data, length, buffer);
    *output_length = encoded;
    return 0;
}

unsigned char* zarni_base64_decode(const char* text, size_t length, size_t* output_length)
{
    size_t decoded = 0;
    if (!output_length || (length > 0 && !text) || DecodedLength(text, length, &decoded) < 0) {
        return nullptr;
    }
    // The extra byte holds a trailing zero after the decoded bytes.
    auto* out = static_cast<unsigned char*>(malloc(decoded + 1));
    if (!out) {
        return nullptr;
    }
    DecodeInto(text, length, out, decoded);
    out[decoded] = 0;
    *output_length = decoded;
    return out;
}

int zarni_base64_decode_pro(const char* text, size_t length, size_t* output_length, unsigned char* buffer,
                            size_t capacity)
{
    if (!output_length || (length > 0 && !text)) {
        return -1;
    }
    size_t decoded = 0;
    // The checking code (-1 or -3) is passed through unchanged; -2 is kept for the capacity test
    // below.
    int result = DecodedLength(text, length, &decoded);
    if (result < 0) {
        return result;
    }
    if (capacity < decoded || (decoded > 0 && !buffer)) {
        return -2;
    }
    DecodeInto(text, length, buffer, decoded);
    *output_length = decoded;
    return 0;
}

void zarni_base64_cleanup() {}

std::string ZarniBase64Encode(const void* data, size_t length)
{
    size_t encoded = 0;
    // A null pointer with a nonzero length gives the empty string, the same result as empty input.
    if ((length > 0 && !data) || !EncodedLength(length, &encoded)) {
        return std::string();
    }
    std::string text(encoded, '\0');
    // &text[0] is writable storage for the encoded characters, which are filled in place.
    EncodeInto(static_cast<const unsigned char*>(data), length, &text[0]);
    return text;
}

int ZarniBase64Decode(std::string_view text, std::vector<unsigned char>& bytes)
{
    size_t decoded = 0;
    // An empty view may have a null data pointer, but DecodedLength returns for length 0 before
    // reading it.
    int result = DecodedLength(text.data(), text.size(), &decoded);
    if (result < 0) {
        return result;
    }
    // bytes is resized only after the text passes the checks, so on error it keeps its earlier
    // contents.
    bytes.resize(decoded);
    DecodeInto(text.data(), text.size(), bytes.data(), decoded);
    return 0;
}
