#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads big-endian fields from bytes of the network. A read that does not
// fit reads nothing, returns 0 or empty, and marks the reader failed for
// good, so a parser checks Failed() once at the end.
class WireReader {
public:
    WireReader() = default;
    WireReader(const uint8_t* data, int length);

    uint8_t Byte();
    uint16_t U16();
    uint32_t U32();
    std::string Text(int length);
    std::vector<uint8_t> Bytes(int length);
    // Everything left.
    std::string Rest();
    // Where the next field begins, or null once failed.
    const uint8_t* Position() const { return failed_ ? nullptr : pos_; }
    bool Skip(int length);

    int Left() const { return failed_ ? 0 : static_cast<int>(end_ - pos_); }
    bool Failed() const { return failed_; }
    void Fail() { failed_ = true; }

private:
    bool Need(int count);

    const uint8_t* pos_ = nullptr;
    const uint8_t* end_ = nullptr;
    bool failed_ = false;
};
