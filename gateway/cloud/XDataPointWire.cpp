// The V2 entry of a datapoint on the wire: its length flag, its value, and
// the type the sender announced in it.

#include "XDataPoint.h"

#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"

namespace {

// Lets the byte-array reader skip building the hex dump when there is no log instance or debug
// logging is off.
bool DebugEnabled()
{
    XLog* log = g_log_instance_;
    return log && log->IsEnabled(XLOG_LEVEL_DEBUG);
}

} // namespace

int XDataPoint::GetDataPointLengthV2() const
{
    if (!IsKnownCoreDataPointType(type_)) {
        return 0;
    }
    // Three bytes of index and length flag precede the value: an INT32 entry takes 7 bytes, a
    // 10-byte text 13.
    return 3 + GetValueLen();
}

int XDataPoint::WriteDPValueV2(XByteBuf& out) const
{
    int length = GetDataPointLengthV2();
    if (length == 0) {
        return 0;
    }
    int value_length = GetValueLen();
    // Room first, so that a failed write leaves no half entry behind.
    if (value_length > kMaxValueLength || out.AutoAdjustBufferSize(length) < 0) {
        return -1;
    }
    // Only the low byte of the index is written, since the entry has one index byte; index 300
    // would go out as 44.
    out.WriteByte(static_cast<uint8_t>(index_ & 0xFF));
    out.WriteInt16(static_cast<int16_t>(GetLengthFlag(type_, value_length)));
    switch (type_) {
    case E_TYPE_BOOL:
    case E_TYPE_BYTE:
        out.WriteByte(byteValue_);
        break;
    case E_TYPE_INT16:
        out.WriteInt16(int16Value_);
        break;
    case E_TYPE_UINT16:
        // The unsigned value goes through the signed writer with the same 16 bits.
        out.WriteInt16(static_cast<int16_t>(uint16Value_));
        break;
    case E_TYPE_INT32:
        out.WriteInt32(int32Value_);
        break;
    case E_TYPE_UINT32:
        out.WriteUInt32(uint32Value_);
        break;
    case E_TYPE_FLOAT:
        out.WriteFLOAT(floatValue_);
        break;
    case E_TYPE_STRING:
        out.WriteBytes(stringValue_.data(), value_length);
        break;
    // Only byte arrays reach here, because an unknown type has already returned.
    default:
        out.WriteBytes(bytesValue_.data(), value_length);
        break;
    }
    return length;
}

int XDataPoint::ReadValueV2(uint16_t flag, XByteBuf& in)
{
    int length = GetLengthFromFlag(flag);
    int width = CoreDataPointTypeWidth(type_);
    // Every check comes before any read, so a refused entry moves neither the cursor nor the
    // value. A width of 0 allows any length; otherwise the length must equal the width, so an
    // INT32 datapoint refuses a flag length of 2.
    bool fits = IsKnownCoreDataPointType(type_) && !in.HasError() && length <= in.Remaining() &&
                (width == 0 || length == width);
    if (!fits) {
        XLOG_ERROR("XDataPoint::ReadValueV2 index:%d type:%d entry of %d bytes does not fit (%d left)", index_, static_cast<int>(type_),
                   length, in.Remaining());
        return ZARNI_ERR_MALFORMED;
    }
    switch (type_) {
    case E_TYPE_BOOL:
        // Any nonzero byte counts as true and is stored as 1.
        byteValue_ = in.ReadByte() != 0;
        break;
    case E_TYPE_BYTE:
        byteValue_ = in.ReadByte();
        break;
    case E_TYPE_INT16:
        int16Value_ = in.ReadInt16();
        break;
    case E_TYPE_UINT16:
        uint16Value_ = in.ReadUInt16();
        break;
    case E_TYPE_INT32:
        int32Value_ = in.ReadInt32();
        break;
    case E_TYPE_UINT32:
        uint32Value_ = in.ReadUInt32();
        break;
    case E_TYPE_FLOAT:
        floatValue_ = in.ReadFloat();
        break;
    case E_TYPE_STRING:
        stringValue_ = in.ReadFixUTF(length);
        break;
    default: {
        const unsigned char* bytes = in.ReadBytes(length);
        bytesValue_.assign(bytes, bytes + length);
        if (DebugEnabled()) {
            XLOG_DEBUG("ReadDataPointValueV2 len:%d,valve:%s", length,
                       ZarniCore_Utils::GetBufHex(bytes, length, true, false).c_str());
        }
        break;
    }
    }
    // The top four bits of the flag are the announced type; it is recorded only after a successful
    // read.
    SetAppDataType(flag >> 12);
    return 0;
}

void XDataPoint::SetAppDataType(int nibble)
{
    static constexpr int kAnnounced[] = {E_TYPE_BYTE,  E_TYPE_INT16,  E_TYPE_UINT16, E_TYPE_INT32,
                                         E_TYPE_UINT32, E_TYPE_INT32,  E_TYPE_UINT32, E_TYPE_FLOAT,
                                         E_TYPE_FLOAT,  E_TYPE_STRING, E_TYPE_BYTES,  E_TYPE_BOOL};
    // Nibbles 0 to 11 index the table, so 5 and 6 also give INT32 and UINT32, and 7 and 8 give
    // FLOAT; 12 to 15 keep the previous value.
    if (nibble >= 0 && nibble < static_cast<int>(sizeof(kAnnounced) / sizeof(kAnnounced[0]))) {
        appDataType_ = kAnnounced[nibble];
    }
}

bool XDataPoint::IsAppDataTypeTrue() const
{
    // A BYTE announcement also counts as a match for a boolean datapoint.
    return appDataType_ == type_ || (appDataType_ == E_TYPE_BYTE && type_ == E_TYPE_BOOL);
}

uint16_t XDataPoint::GetLengthFlag(int core_type, int length)
{
    int nibble = CoreDataPointTypeToNibble(core_type);
    // An unknown type or a length outside 12 bits gives 0; otherwise a nibble of 3 and a length of
    // 4 give 0x3004.
    if (nibble < 0 || length < 0 || length > kMaxValueLength) {
        return 0;
    }
    return static_cast<uint16_t>(length | (nibble << 12));
}

int XDataPoint::GetTypeFromLengthFlag(uint16_t flag)
{
    // A zero flag is what GetLengthFlag returns on refusal, so it yields -1 rather than the type
    // of nibble 0.
    if (flag == 0) {
        XLOG_ERROR("\nCan't get type from length %d", flag);
        return -1;
    }
    return NibbleToCoreDataPointType(flag >> 12);
}
