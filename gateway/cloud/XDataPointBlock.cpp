/*
 * Reads one received datapoint block: the flag byte, the name and time the flag announces, then V2
 * entries parsed against a template into the block's own set; any error clears the block.
 */
#include "XDataPointBlock.h"

#include "XByteBuf.h"
#include "XLog.h"

void XDataPointBlock::Clear()
{
    flag_ = 0;
    name_.clear();
    time_ = 0;
    points_.ClearDataPoint();
}

int XDataPointBlock::ReadHeader(XByteBuf& in)
{
    flag_ = in.ReadByte();
    if (HasName()) {
        // The length is checked before the text is read, so a refused name consumes only its two
        // length bytes.
        int length = in.ReadUInt16();
        if (length > kMaxNameLength) {
            XLOG_ERROR("XDataPointBlock name of %d bytes refused", length);
            return ZARNI_ERR_TOO_LARGE;
        }
        name_ = in.ReadFixUTF(length);
    }
    if (HasTime()) {
        uint64_t high = in.ReadUInt32();
        time_ = high << 32 | in.ReadUInt32();
    }
    // One check after all header reads catches a header cut short.
    if (in.HasError()) {
        XLOG_ERROR("XDataPointBlock header runs past the end of the payload");
        return ZARNI_ERR_MALFORMED;
    }
    return 0;
}

int XDataPointBlock::Read(XByteBuf& in, const XDeviceDataPoint& model, bool add_unknown)
{
    Clear();
    int result = in.HasError() ? ZARNI_ERR_MALFORMED : ReadHeader(in);
    if (result == 0 && (flag_ & E_DP_FLAG_DATAPOINTS)) {
        result = (flag_ & E_DP_FLAG_V2) ? model.ParseDataPointSetV2(in, points_, add_unknown)
                                        : ZARNI_ERR_FORMAT_NOT_SUPPORTED;
    } else if (result == 0 && in.Remaining() > 0) {
        XLOG_ERROR("XDataPointBlock %d bytes follow a block without datapoints", in.Remaining());
        result = ZARNI_ERR_MALFORMED;
    }
    if (result != 0) {
        Clear();
    }
    return result;
}
