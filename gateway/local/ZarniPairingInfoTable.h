#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ZarniPairingInfo.h"

// The pairings apps open sessions with, by pairing id. It is bounded: a
// full table gives up its oldest entry. Its owner guards it (the device
// side under its mutex).
class ZarniPairingInfoTable {
public:
    static constexpr int kMaxPairingInfos = 16;

    // 0; -101 for a signature that is not 16 bytes. An id already there
    // only takes the new signature.
    int Add(uint16_t id, const uint8_t* signature, int length);
    // Keeps a pairing whose id is new, as it is: the caller may hold it.
    void Insert(std::unique_ptr<ZarniPairingInfo> info);
    int Remove(uint16_t id);
    bool Find(uint16_t id, ZarniPairingInfo* out = nullptr) const;
    void Clear();
    int Count() const;

private:
    std::vector<std::unique_ptr<ZarniPairingInfo>> pairings_;
};
