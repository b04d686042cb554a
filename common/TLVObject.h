#pragma once

#include <cstdint>
#include <memory>

// One type-length-value entry of the cloud device protocol. The value is a
// copy owned by the object, or, for an object that does not own its value,
// a pointer to the caller's bytes, which must outlive the object's use.
class TLVObject {
public:
    static constexpr int kMaxLength = 0xFFFF;

    explicit TLVObject(uint16_t type = 0) : type_(type) {}
    TLVObject(const TLVObject&) = delete;
    TLVObject& operator=(const TLVObject&) = delete;

    // No data, or a length of 0, gives an empty value. A length above 65535,
    // or a positive length without data, is refused (-1, value left empty),
    // so that a header never announces bytes that are not there.
    int SetValue(int length, const void* data, bool owns);
    void FreeValue();

    uint16_t Type() const { return type_; }
    uint16_t Length() const { return length_; }
    const unsigned char* Value() const { return value_; }
    bool OwnsValue() const { return owned_ != nullptr; }

private:
    uint16_t type_;
    uint16_t length_ = 0;
    const unsigned char* value_ = nullptr;
    std::unique_ptr<unsigned char[]> owned_;
};
