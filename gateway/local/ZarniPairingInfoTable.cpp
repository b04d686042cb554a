/*
 * Keeps pairing entries in insertion order, at most 16 of them, with one entry per id when filled
 * through Add. Insert drops the oldest entry when the table is full, and Find hands out copies.
 */
#include "ZarniPairingInfoTable.h"

#include <algorithm>

#include "ZarniResult.h"

int ZarniPairingInfoTable::Add(uint16_t id, const uint8_t* signature, int length)
{
    // A refused call changes nothing.
    if (!signature || length != ZarniPairingInfo::kSignatureLength) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    for (auto& info : pairings_) {
        if (info->GetPairingID() == id) {
            // An existing id keeps its place, and so its age, and takes only the new signature.
            info->SetPairingSignature(signature, length);
            return 0;
        }
    }
    Insert(std::make_unique<ZarniPairingInfo>(id, signature, length));
    return 0;
}

void ZarniPairingInfoTable::Insert(std::unique_ptr<ZarniPairingInfo> info)
{
    // Stored pairings come oldest first and the store keeps those a full
    // table gave up: the newest must win, as they did before the restart.
    if (static_cast<int>(pairings_.size()) >= kMaxPairingInfos) {
        // Position 0 is the oldest. With 16 entries, adding a 17th drops the first one added.
        pairings_.erase(pairings_.begin());
    }
    pairings_.push_back(std::move(info));
}

int ZarniPairingInfoTable::Remove(uint16_t id)
{
    auto it = std::find_if(pairings_.begin(), pairings_.end(), [id](const auto& info) { return info->GetPairingID() == id; });
    if (it == pairings_.end()) {
        return ZARNI_ERR_NO_PAIRING_ID;
    }
    pairings_.erase(it);
    return 0;
}

bool ZarniPairingInfoTable::Find(uint16_t id, ZarniPairingInfo* out) const
{
    for (auto& info : pairings_) {
        if (info->GetPairingID() == id) {
            if (out) {
                *out = *info;
            }
            return true;
        }
    }
    return false;
}

void ZarniPairingInfoTable::Clear() { pairings_.clear(); }

int ZarniPairingInfoTable::Count() const { return static_cast<int>(pairings_.size()); }
