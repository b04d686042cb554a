#include "ZarniSNDeviceClient.h"

#include <algorithm>

#include "ZarniResult.h"

int ZarniSNDeviceClient::AddPairingInfo(uint16_t id, const uint8_t* signature, int length)
{
    if (!signature || length != ZarniPairingInfo::kSignatureLength) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& info : pairings_) {
        if (info->GetPairingID() == id) {
            info->SetPairingSignature(signature, length);
            return 0;
        }
    }
    // Stored pairings come oldest first and the store keeps those a full
    // table gave up: the newest must win, as they did before the restart.
    if (static_cast<int>(pairings_.size()) >= kMaxPairingInfos) {
        pairings_.erase(pairings_.begin());
    }
    pairings_.push_back(std::make_unique<ZarniPairingInfo>(id, signature, length));
    return 0;
}

int ZarniSNDeviceClient::DelPairingInfo(uint16_t id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::find_if(pairings_.begin(), pairings_.end(), [id](const auto& info) { return info->GetPairingID() == id; });
    if (it == pairings_.end()) {
        return ZARNI_ERR_NO_PAIRING_ID;
    }
    pairings_.erase(it);
    return 0;
}

bool ZarniSNDeviceClient::FindPairingInfo(uint16_t id, ZarniPairingInfo* out)
{
    std::lock_guard<std::mutex> guard(mutex_);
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

void ZarniSNDeviceClient::ResetPairingInfo()
{
    std::lock_guard<std::mutex> guard(mutex_);
    pairings_.clear();
}

int ZarniSNDeviceClient::GetPairingInfoCount()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(pairings_.size());
}
