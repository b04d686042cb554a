/*
 * Keeps entries in insertion order, each copying or borrowing its value as the writer was built.
 * It serialises them on demand into one output vector that is reused across calls.
 */
#include "TLVWriter.h"

#include "ZarniByteOrder.h"

int TLVWriter::AddTVL(uint16_t type, int length, const void* data)
{
    auto object = std::make_unique<TLVObject>(type);
    if (object->SetValue(length, data, owns_values_) < 0) {
        return -1;
    }
    objects_.push_back(std::move(object));
    return 0;
}

unsigned TLVWriter::CalculateBufferLength() const
{
    unsigned total = 0;
    for (const auto& object : objects_) {
        // Each entry costs a 4-byte header plus its value: values of 3 and 0 bytes give 7 + 4 =
        // 11.
        total += 4u + object->Length();
    }
    return total;
}

const unsigned char* TLVWriter::GetBuffer(unsigned& length)
{
    length = 0;
    output_.clear();
    unsigned total = CalculateBufferLength();
    if (total == 0) {
        return nullptr;
    }
    // The vector is sized to exactly total, so the writes below finish exactly at end.
    output_.resize(total);
    unsigned char* cursor = output_.data();
    const unsigned char* end = cursor + total;
    for (const auto& object : objects_) {
        ZarniByteOrder::WriteInt16(&cursor, end, static_cast<int16_t>(object->Type()));
        ZarniByteOrder::WriteInt16(&cursor, end, static_cast<int16_t>(object->Length()));
        ZarniByteOrder::WriteBytes(&cursor, end, object->Value(), object->Length());
    }
    length = total;
    return output_.data();
}

void TLVWriter::Clear()
{
    objects_.clear();
    output_.clear();
}
