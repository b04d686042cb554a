#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZarniCore_Utils.h"

// Shared by the source files of ZarniSNDeviceClient, and by nothing else.
namespace sn_device_client_internal {

inline int64_t NowMs() { return ZarniCore_Utils::GetMillisecondFrom1970(); }

inline std::vector<uint8_t> MacBytes(const std::string& mac_hex)
{
    unsigned char bytes[32];
    int length = sizeof bytes;
    if (ZarniCore_Utils::HexToBuf(mac_hex, bytes, length) != 0) {
        return {};
    }
    return std::vector<uint8_t>(bytes, bytes + length);
}

} // namespace sn_device_client_internal
