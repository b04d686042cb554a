#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ZarniPairingInfo.h"

class ZarniSNDeviceClient : public IZarniLocalDevice, public IZarniLocalDeviceSide, public ZarniMQTTSNClient {
public:
    static constexpr int kMaxPairingInfos = 16;
    // 0; -101 for a signature that is not 16 bytes; a full table gives up
    // its oldest entry.
    int AddPairingInfo(uint16_t id, const uint8_t* signature, int length);
    int DelPairingInfo(uint16_t id);
    bool FindPairingInfo(uint16_t id, ZarniPairingInfo* out = nullptr);
    void ResetPairingInfo();
    int GetPairingInfoCount();
private:
    std::vector<std::unique_ptr<ZarniPairingInfo>> pairings_;
};
