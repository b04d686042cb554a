/*
 * Reads big-endian integers and byte runs from a bounded buffer with a sticky failure flag. Each
 * read asks Need first. Once any read falls short, every later one returns zero or empty, so a
 * caller checks once at the end.
 */
#include "WireReader.h"

// A null buffer with a positive length starts failed; a null buffer, or a length of 0 or less,
// gives an empty range.
WireReader::WireReader(const uint8_t* data, int length)
    : pos_(data), end_(data && length > 0 ? data + length : data), failed_(!data && length > 0)
{
}

bool WireReader::Need(int count)
{
    // A negative count also fails, so Text and Bytes never get a negative size.
    if (failed_ || count < 0 || end_ - pos_ < count) {
        failed_ = true;
        return false;
    }
    return true;
}

uint8_t WireReader::Byte() { return Need(1) ? *pos_++ : 0; }

uint16_t WireReader::U16()
{
    if (!Need(2)) {
        return 0;
    }
    uint16_t value = static_cast<uint16_t>((pos_[0] << 8) | pos_[1]);
    pos_ += 2;
    return value;
}

uint32_t WireReader::U32()
{
    if (!Need(4)) {
        return 0;
    }
    uint32_t value = (static_cast<uint32_t>(pos_[0]) << 24) | (static_cast<uint32_t>(pos_[1]) << 16) |
                     (static_cast<uint32_t>(pos_[2]) << 8) | pos_[3];
    pos_ += 4;
    return value;
}

std::string WireReader::Text(int length)
{
    if (!Need(length)) {
        return std::string();
    }
    std::string text(reinterpret_cast<const char*>(pos_), static_cast<size_t>(length));
    pos_ += length;
    return text;
}

std::vector<uint8_t> WireReader::Bytes(int length)
{
    if (!Need(length)) {
        return {};
    }
    std::vector<uint8_t> bytes(pos_, pos_ + length);
    pos_ += length;
    return bytes;
}

// Takes every unread byte. At the end this is an empty string, not a failure.
std::string WireReader::Rest() { return Text(Left()); }

bool WireReader::Skip(int length)
{
    if (!Need(length)) {
        return false;
    }
    pos_ += length;
    return true;
}
