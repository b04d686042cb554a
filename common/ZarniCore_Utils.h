#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "ZarniAES.h"
#include "ZarniByteOrder.h"
#include "ZarniNetwork.h"
#include "ZarniRandom.h"

#ifndef ZARNI_INSTALL_DIR
#define ZARNI_INSTALL_DIR "/opt/zarni/"
#endif

// The static helpers every part of the system leans on. The wire forms, AES,
// random numbers and interface helpers live in the classes it derives from,
// so that all of them are reached as ZarniCore_Utils::Name.
class ZarniCore_Utils : public ZarniByteOrder, public ZarniAES, public ZarniRandom, public ZarniNetwork {
public:
    static constexpr int kTopicSegmentMax = 63;
    static constexpr int kMacTextMax = 64;

    // Text
    static std::string string_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static std::string to_string(int value);
    // Replaces the first occurrence only: 1 when replaced, 0 when absent.
    static int string_replace(std::string& text, const std::string& what, const std::string& with);
    static int string_replace(std::string& text, const std::string& what, int with);
    // Empty pieces between and before separators are kept; a trailing
    // separator adds no empty last piece. An empty text or separator gives
    // no pieces.
    static std::vector<std::string> string_split(const std::string& text, const std::string& separator);
    // The separator after every element.
    static std::string string_from_list(const std::list<std::string>& items, const std::string& separator);
    // The separator between elements.
    static std::string string_from_vector(const std::vector<std::string>& items, const std::string& separator);
    static bool string_compare_no_case(const std::string& a, const std::string& b);
    // The topic segment that stands where the placeholder stands in the
    // pattern; the rest of the topic must equal the rest of the pattern. Empty
    // when the topic does not match or the segment is empty, holds a "/" or
    // is longer than 63 bytes.
    static std::string topic_scan(const std::string& topic, const std::string& pattern, const std::string& placeholder);

    // Hexadecimal and bits
    // "%02X" (or "%02x" when lower) per byte, a space between bytes when
    // separated, NUL-terminated. The count, 0 for a negative count, -1 when
    // out cannot hold the text and its terminator.
    static int BufToHex(char* out, size_t capacity, const unsigned char* bytes, int count, bool separated, bool lower);
    static std::string GetBufHex(const unsigned char* bytes, int count, bool separated, bool lower);
    static std::string GetMacHex(const unsigned char* bytes, int count);
    // Case-insensitive. 0 with capacity set to the byte count, -1 for an odd
    // digit count, -2 when capacity is below the byte count, -3 for a
    // character that is no hexadecimal digit.
    static int HexToBuf(const std::string& text, unsigned char* out, int& capacity);
    // Two lower-case digits per byte, no terminator. Twice the count, or -1
    // when out cannot hold them.
    static int BIN2HEX(const unsigned char* bytes, int count, char* out, size_t capacity);
    static bool BitIsSet(uint8_t byte, int bit);
    static void SetBit(uint8_t& byte, int bit);
    static void PrintBytes(const char* label, const unsigned char* bytes, int count);
    // 0 for an even number (at least 6) of hexadecimal digits, blanks at
    // both ends ignored; -2 null, -3 longer than 64 characters, -4 odd
    // length, -1 otherwise.
    static int is_mac_valid(const char* text);

    // Time
    static uint32_t GetNowTicks();
    static int64_t GetSecondsFrom1970();
    static int64_t GetMillisecondFrom1970();
    static void ms_sleep(int ms);
    // "YYYY-MM-DD HH:MM:SS.mmm" in local time.
    static void GetCurrentDateString(std::string& out);
    // "YYYY-MM-DD_HH:MM:SS.mmm".
    static void GetCurrentDateString2(std::string& out);
    // "YYYY-MM-DD HH:MM:SS".
    static void GetCurrentDateString3(std::string& out);
    static void GetCurrentHourAndMin(int& month, int& day, int& hour, int& minute);
    // "%Y-%m-%d %H:%M:%S" in local time to seconds since 1970; -1 when the
    // text does not parse.
    static time_t ConvertStrtoTime(const std::string& text);
    // Seconds of a minus seconds of b.
    static int64_t CompareDateSecondsCount(const std::string& a, const std::string& b);
    // Exactly 13 decimal digits give their value, anything else 0.
    static int64_t TsStringToMillisecond(const std::string& text);

    // Digests (MD5). 0, or -1 for a null argument.
    static int MD5Bytes(const unsigned char* bytes, size_t count, unsigned char* out16);
    static int MD5String(const std::string& text, unsigned char* out16);
    // The digest of the value's 4-byte big-endian form.
    static int MD5UInt32(uint32_t value, unsigned char* out16);
    static std::string md5_hex_32(const std::string& text);
    // Digest bytes 4 to 11: the middle of md5_hex_32.
    static std::string md5_hex_16(const std::string& text);

    // CRC-32 (IEEE 802.3). The table is built once, on first use or here.
    static void init_crc_table();
    // Chainable: pass the previous result to go on over more data.
    static uint32_t CRC32(const void* data, size_t length, uint32_t previous = 0);

    // The directory of the running program, with its trailing "/" when mode
    // is 1; ZARNI_INSTALL_DIR when it cannot be found.
    static std::string GetModuleFilePath(int mode);
};
