#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "TLVObject.h"

// Builds a type-length-value list: each entry as type (16-bit big-endian),
// length (16-bit big-endian) and the value bytes, in insertion order.
class TLVWriter {
public:
    explicit TLVWriter(bool owns_values = true) : owns_values_(owns_values) {}
    TLVWriter(const TLVWriter&) = delete;
    TLVWriter& operator=(const TLVWriter&) = delete;

    // Appends an entry; -1 (nothing added) for a length above 65535 or a
    // positive length without data.
    int AddTVL(uint16_t type, int length, const void* data);
    unsigned CalculateBufferLength() const;
    // The serialised list, owned by the writer and valid until the next
    // GetBuffer or Clear; null with length 0 for an empty list.
    const unsigned char* GetBuffer(unsigned& length);
    void Clear();
    size_t Count() const { return objects_.size(); }

private:
    bool owns_values_;
    std::vector<std::unique_ptr<TLVObject>> objects_;
    std::vector<unsigned char> output_;
};
