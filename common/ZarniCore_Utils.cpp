/*
 * Implements the static text, hex, time, digest and CRC helpers declared for ZarniCore_Utils on
 * POSIX calls such as vasprintf, clock_gettime, localtime_r, strptime, nanosleep and readlink.
 * Wall-clock readings go through WallClock, and the local-time formatters share LocalNow. Hex
 * decoding goes through HexValue, and encoding goes through the two digit tables. The MD5 helpers
 * delegate to ZarniMD5, and the CRC helpers use a lazily built 256-entry table. Most helpers
 * report bad input with negative codes or empty strings.
 */
#include "ZarniCore_Utils.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "XLog.h"
#include "ZarniMD5.h"

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

// Returns -1 for anything that is not a hex digit in either case; callers use it both to validate
// and to decode.
int HexValue(char digit)
{
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The C++ runtime's system_clock keeps the width its library was built with,
// 32 bits on some boards: the wall clock is read here, in 64 bits, and
// nowhere else.
static_assert(sizeof(time_t) == 8, "qhb and rilo count time in 64 bits (_TIME_BITS=64 on 32-bit targets)");

// CLOCK_REALTIME is the settable wall clock, so successive readings can go backwards when the
// system time is changed.
struct timespec WallClock()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// One clock sample feeds both the broken-down local time and the milliseconds, so the two never
// come from different instants; localtime_r fills the caller's struct instead of shared static
// storage.
struct tm LocalNow(int* milliseconds)
{
    struct timespec now = WallClock();
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    if (milliseconds) {
        *milliseconds = static_cast<int>(now.tv_nsec / 1000000);
    }
    return local;
}

const std::array<uint32_t, 256>& CrcTable()
{
    // The function-local static is built once on first call, with thread-safe initialisation under
    // C++11 rules. Each entry is its index run through eight shift-and-xor steps with the
    // reflected CRC-32 polynomial.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> built{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            built[i] = c;
        }
        return built;
    }();
    return table;
}

} // namespace

std::string ZarniCore_Utils::string_format(const char* format, ...)
{
    if (!format) {
        return std::string();
    }
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    // vasprintf sizes and allocates the buffer itself, so output of any length is kept. The result
    // is copied into the std::string and the malloc'd buffer is freed.
    int length = vasprintf(&text, format, args);
    va_end(args);
    if (length < 0) {
        return std::string();
    }
    std::string result(text, static_cast<size_t>(length));
    free(text);
    return result;
}

std::string ZarniCore_Utils::to_string(int value) { return string_format("%d", value); }

int ZarniCore_Utils::string_replace(std::string& text, const std::string& what, const std::string& with)
{
    // An empty what is treated as absent, since find would otherwise match at position 0.
    size_t at = what.empty() ? std::string::npos : text.find(what);
    if (at == std::string::npos) {
        return 0;
    }
    text.replace(at, what.size(), with);
    return 1;
}

int ZarniCore_Utils::string_replace(std::string& text, const std::string& what, int with)
{
    return string_replace(text, what, to_string(with));
}

std::vector<std::string> ZarniCore_Utils::string_split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> pieces;
    if (text.empty() || separator.empty()) {
        return pieces;
    }
    size_t start = 0;
    // With separator ",", "a,,b," yields "a", "", "b": after the last comma, start equals the
    // size, so the loop ends without an empty last piece. By contrast, ",a" yields "", "a".
    while (start < text.size()) {
        size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    return pieces;
}

std::string ZarniCore_Utils::string_from_list(const std::list<std::string>& items, const std::string& separator)
{
    std::string joined;
    for (const std::string& item : items) {
        joined += item;
        joined += separator;
    }
    return joined;
}

std::string ZarniCore_Utils::string_from_vector(const std::vector<std::string>& items, const std::string& separator)
{
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            joined += separator;
        }
        joined += items[i];
    }
    return joined;
}

bool ZarniCore_Utils::string_compare_no_case(const std::string& a, const std::string& b)
{
    // Sizes are compared first, so strncasecmp only has to cover a.size() bytes of two equally
    // long strings.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string ZarniCore_Utils::topic_scan(const std::string& topic, const std::string& pattern,
                                        const std::string& placeholder)
{
    size_t at = placeholder.empty() ? std::string::npos : pattern.find(placeholder);
    if (at == std::string::npos) {
        return std::string();
    }
    const std::string prefix = pattern.substr(0, at);
    const std::string suffix = pattern.substr(at + placeholder.size());
    // Requiring the topic to be strictly longer than prefix plus suffix makes the segment
    // non-empty and keeps prefix and suffix from overlapping. For example, pattern "dev/+/state"
    // with placeholder "+" gives prefix "dev/" and suffix "/state", so "dev/abc/state" yields
    // "abc" and "dev//state" yields empty.
    if (topic.size() <= prefix.size() + suffix.size() || topic.compare(0, prefix.size(), prefix) != 0 ||
        topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::string();
    }
    std::string segment = topic.substr(prefix.size(), topic.size() - prefix.size() - suffix.size());
    if (segment.size() > kTopicSegmentMax || segment.find('/') != std::string::npos) {
        return std::string();
    }
    return segment;
}

int ZarniCore_Utils::BufToHex(char* out, size_t capacity, const unsigned char* bytes, int count, bool separated,
                              bool lower)
{
    if (count <= 0) {
        if (out && capacity > 0) {
            out[0] = '\0';
        }
        return 0;
    }
    // Separated output needs two digits per byte, count - 1 spaces and a terminator, which is 3 *
    // count; unseparated output needs 2 * count + 1. For 4 bytes that is 12 or 9.
    size_t needed = static_cast<size_t>(count) * (separated ? 3 : 2) + (separated ? 0 : 1);
    if (!out || !bytes || capacity < needed) {
        return -1;
    }
    const char* digits = lower ? kHexLower : kHexUpper;
    char* cursor = out;
    for (int i = 0; i < count; ++i) {
        if (separated && i > 0) {
            *cursor++ = ' ';
        }
        *cursor++ = digits[bytes[i] >> 4];
        *cursor++ = digits[bytes[i] & 0x0F];
    }
    *cursor = '\0';
    return count;
}

std::string ZarniCore_Utils::GetBufHex(const unsigned char* bytes, int count, bool separated, bool lower)
{
    if (count <= 0 || !bytes) {
        return std::string();
    }
    // A size of 3 * count covers either layout, since 2 * count + 1 never exceeds it for a
    // positive count. The resize then trims at the terminator, so 4 bytes unseparated leave 8
    // characters.
    std::string text(static_cast<size_t>(count) * 3, '\0');
    int written = BufToHex(&text[0], text.size(), bytes, count, separated, lower);
    if (written < 0) {
        return std::string();
    }
    text.resize(strlen(text.c_str()));
    return text;
}

std::string ZarniCore_Utils::GetMacHex(const unsigned char* bytes, int count)
{
    return GetBufHex(bytes, count, false, false);
}

int ZarniCore_Utils::HexToBuf(const std::string& text, unsigned char* out, int& capacity)
{
    if (text.size() % 2 != 0) {
        return -1;
    }
    size_t bytes = text.size() / 2;
    if (capacity < 0 || static_cast<size_t>(capacity) < bytes || (bytes > 0 && !out)) {
        return -2;
    }
    // All characters are checked before any byte is written, so a -3 leaves out unchanged;
    // capacity is overwritten only on success.
    for (size_t i = 0; i < text.size(); ++i) {
        if (HexValue(text[i]) < 0) {
            return -3;
        }
    }
    for (size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<unsigned char>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
    }
    capacity = static_cast<int>(bytes);
    return 0;
}

int ZarniCore_Utils::BIN2HEX(const unsigned char* bytes, int count, char* out, size_t capacity)
{
    if (count <= 0) {
        return 0;
    }
    // Comparing capacity / 2 with count avoids computing 2 * count. An odd capacity rounds down,
    // so 7 bytes of room hold 3 input bytes.
    if (!bytes || !out || capacity / 2 < static_cast<size_t>(count)) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        out[2 * i] = kHexLower[bytes[i] >> 4];
        out[2 * i + 1] = kHexLower[bytes[i] & 0x0F];
    }
    return 2 * count;
}

bool ZarniCore_Utils::BitIsSet(uint8_t byte, int bit) { return bit >= 0 && bit <= 7 && ((byte >> bit) & 1) != 0; }

void ZarniCore_Utils::SetBit(uint8_t& byte, int bit)
{
    if (bit >= 0 && bit <= 7) {
        byte = static_cast<uint8_t>(byte | (1u << bit));
    }
}

void ZarniCore_Utils::PrintBytes(const char* label, const unsigned char* bytes, int count)
{
    XLOG_DEBUG("%s : %s", label ? label : "", GetBufHex(bytes, count, true, false).c_str());
}

int ZarniCore_Utils::is_mac_valid(const char* text)
{
    if (!text) {
        return -2;
    }
    size_t length = strlen(text);
    // The length limit is checked on the raw text, before the blanks at either end are trimmed.
    if (length > kMacTextMax) {
        fprintf(stderr, "mac len error: %d'\n", static_cast<int>(length));
        return -3;
    }
    size_t start = 0;
    while (start < length && IsBlank(text[start])) {
        ++start;
    }
    while (length > start && IsBlank(text[length - 1])) {
        --length;
    }
    // Odd digit counts are reported before the minimum of six, so "12345" gives -4 and "1234"
    // gives -1.
    size_t digits = length - start;
    if (digits % 2 != 0) {
        fprintf(stderr, "Mac invalid!Can't be an odd number: %d\n", static_cast<int>(digits));
        return -4;
    }
    if (digits < 6) {
        return -1;
    }
    for (size_t i = start; i < length; ++i) {
        if (HexValue(text[i]) < 0) {
            return -1;
        }
    }
    return 0;
}

// The millisecond count is truncated to its low 32 bits, so the value wraps about every 49.7 days.
uint32_t ZarniCore_Utils::GetNowTicks() { return static_cast<uint32_t>(GetMillisecondFrom1970()); }

int64_t ZarniCore_Utils::GetSecondsFrom1970() { return static_cast<int64_t>(WallClock().tv_sec); }

int64_t ZarniCore_Utils::GetMillisecondFrom1970()
{
    struct timespec now = WallClock();
    // For example, tv_sec 2 and tv_nsec 345678901 give 2345; the sub-millisecond remainder is
    // dropped.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void ZarniCore_Utils::ms_sleep(int ms)
{
    if (ms <= 0) {
        return;
    }
    struct timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the unslept time back into left, so after a signal the loop sleeps only the
    // remainder; any other error ends the sleep.
    while (nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}

void ZarniCore_Utils::GetCurrentDateString(std::string& out)
{
    int ms = 0;
    struct tm t = LocalNow(&ms);
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
    out = string_format("%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                        t.tm_min, t.tm_sec, ms);
}

void ZarniCore_Utils::GetCurrentDateString2(std::string& out)
{
    int ms = 0;
    struct tm t = LocalNow(&ms);
    out = string_format("%04d-%02d-%02d_%02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                        t.tm_min, t.tm_sec, ms);
}

void ZarniCore_Utils::GetCurrentDateString3(std::string& out)
{
    struct tm t = LocalNow(nullptr);
    out = string_format("%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                        t.tm_sec);
}

void ZarniCore_Utils::GetCurrentHourAndMin(int& month, int& day, int& hour, int& minute)
{
    struct tm t = LocalNow(nullptr);
    month = t.tm_mon + 1;
    day = t.tm_mday;
    hour = t.tm_hour;
    minute = t.tm_min;
}

time_t ZarniCore_Utils::ConvertStrtoTime(const std::string& text)
{
    struct tm t;
    // Zeroing first leaves the fields the format does not set at 0. Setting tm_isdst = -1 below
    // lets mktime decide whether daylight saving applies to that local time.
    memset(&t, 0, sizeof(t));
    if (!strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &t)) {
        return -1;
    }
    t.tm_isdst = -1;
    return mktime(&t);
}

int64_t ZarniCore_Utils::CompareDateSecondsCount(const std::string& a, const std::string& b)
{
    return static_cast<int64_t>(ConvertStrtoTime(a)) - static_cast<int64_t>(ConvertStrtoTime(b));
}

int64_t ZarniCore_Utils::TsStringToMillisecond(const std::string& text)
{
    // Thirteen digits reach at most 9999999999999, well within int64_t, so the accumulation cannot
    // overflow.
    constexpr size_t kDigits = 13;
    if (text.size() != kDigits) {
        return 0;
    }
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            XLOG_ERROR("timestamp[%s] format is error!", text.c_str());
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

int ZarniCore_Utils::MD5Bytes(const unsigned char* bytes, size_t count, unsigned char* out16)
{
    if ((!bytes && count > 0) || !out16) {
        return -1;
    }
    return ZarniMD5::Digest(bytes, count, out16);
}

int ZarniCore_Utils::MD5String(const std::string& text, unsigned char* out16)
{
    return MD5Bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out16);
}

int ZarniCore_Utils::MD5UInt32(uint32_t value, unsigned char* out16)
{
    unsigned char bytes[4];
    unsigned char* cursor = bytes;
    // The buffer is exactly four bytes, so the big-endian write cannot run short and its result is
    // not needed.
    WriteUInt32(&cursor, bytes + sizeof(bytes), value);
    return MD5Bytes(bytes, sizeof(bytes), out16);
}

std::string ZarniCore_Utils::md5_hex_32(const std::string& text)
{
    unsigned char digest[ZarniMD5::kDigestSize];
    if (MD5String(text, digest) < 0) {
        return std::string();
    }
    return GetBufHex(digest, sizeof(digest), false, true);
}

std::string ZarniCore_Utils::md5_hex_16(const std::string& text)
{
    unsigned char digest[ZarniMD5::kDigestSize];
    if (MD5String(text, digest) < 0) {
        return std::string();
    }
    // Bytes 4 to 11 of the 16-byte digest give 16 hex characters, the same as characters 8 to 23
    // of md5_hex_32.
    return GetBufHex(digest + 4, 8, false, true);
}

void ZarniCore_Utils::init_crc_table() { CrcTable(); }

uint32_t ZarniCore_Utils::CRC32(const void* data, size_t length, uint32_t previous)
{
    const std::array<uint32_t, 256>& table = CrcTable();
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Starting from previous ^ 0xFFFFFFFF undoes the final inversion of an earlier result, which
    // is what lets calls be chained over split data. With previous 0, this gives the standard
    // initial value 0xFFFFFFFF.
    uint32_t crc = previous ^ 0xFFFFFFFFu;
    for (size_t i = 0; bytes && i < length; ++i) {
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

std::string ZarniCore_Utils::GetModuleFilePath(int mode)
{
    char path[PATH_MAX];
    // readlink adds no terminator, so the returned length is used directly. A length equal to the
    // buffer size may mean the path was truncated, so it is treated as failure.
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(path)) {
        printf("***Get Module File Path Error***\n");
        return ZARNI_INSTALL_DIR;
    }
    std::string directory(path, static_cast<size_t>(length));
    size_t slash = directory.rfind('/');
    if (slash != std::string::npos) {
        // Mode 1 keeps the slash, so "/opt/x/app" becomes "/opt/x/"; any other mode gives
        // "/opt/x".
        directory.resize(mode == 1 ? slash + 1 : slash);
    }
    printf("current absolute path:%s\n", directory.c_str());
    return directory;
}
