#pragma once

#include <cstdint>
#include <string>

#include "XDeviceDataPoint.h"

class XByteBuf;

// A received datapoint block: the flag byte, a device name (flag bit 7:
// two-byte length and text), a time stamp (bit 3: 8 bytes, big-endian) and,
// with bits 6 and 5, V2 entries up to the end of the payload. The writer is
// XDeviceDataPoint::DeviceDataPointV2WithFlagTime.
class XDataPointBlock {
public:
    static constexpr int kMaxNameLength = 255;

    // Reads a whole payload against a template set (see
    // XDeviceDataPoint::ParseDataPointSetV2). 0; ZARNI_ERR_FORMAT_NOT_SUPPORTED
    // for datapoints that are not V2 entries; ZARNI_ERR_MALFORMED for a short
    // block or bytes left over, ZARNI_ERR_TOO_LARGE for a name above
    // kMaxNameLength, or the entries' error. On any error the block is left
    // empty.
    int Read(XByteBuf& in, const XDeviceDataPoint& model, bool add_unknown);
    void Clear();

    uint8_t GetFlag() const { return flag_; }
    bool HasName() const { return (flag_ & E_DP_FLAG_NAME) != 0; }
    const std::string& GetName() const { return name_; }
    bool HasTime() const { return (flag_ & E_DP_FLAG_TIME) != 0; }
    uint64_t GetTime() const { return time_; }
    const XDeviceDataPoint& GetDataPoints() const { return points_; }
    XDeviceDataPoint& GetDataPoints() { return points_; }

private:
    int ReadHeader(XByteBuf& in);

    uint8_t flag_ = 0;
    std::string name_;
    uint64_t time_ = 0;
    XDeviceDataPoint points_;
};
