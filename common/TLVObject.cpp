/*
 * Stores one entry's value as a private copy or as a borrowed pointer, and clears any earlier
 * value first.
 */
#include "TLVObject.h"

#include <cstring>

int TLVObject::SetValue(int length, const void* data, bool owns)
{
    FreeValue();
    if (length < 0 || length > kMaxLength || (length > 0 && !data)) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    if (owns) {
        owned_ = std::make_unique<unsigned char[]>(static_cast<size_t>(length));
        memcpy(owned_.get(), data, static_cast<size_t>(length));
        value_ = owned_.get();
    } else {
        value_ = static_cast<const unsigned char*>(data);
    }
    // The cast keeps every bit, because the checks above hold length to at most kMaxLength, 65535.
    length_ = static_cast<uint16_t>(length);
    return 0;
}

void TLVObject::FreeValue()
{
    owned_.reset();
    value_ = nullptr;
    length_ = 0;
}
