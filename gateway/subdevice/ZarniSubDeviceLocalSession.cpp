/*
 * Derives a sub-session id and a 16-byte key for one app's session with a sub-device. Both come
 * from a single MD5 digest of the app session id, the MAC bytes and a random number.
 */
#include "ZarniSubDeviceLocalSession.h"

#include <algorithm>
#include <vector>

#include "ZarniCore_Utils.h"
#include "ZarniRandom.h"

namespace {
constexpr int kSubSessionOffset = 4;
}

ZarniSubDeviceLocalSession::ZarniSubDeviceLocalSession(const std::string& app_session_id,
                                                       const std::string& mac_bytes)
    : app_session_id_(app_session_id)
{
    std::vector<unsigned char> seed(app_session_id.begin(), app_session_id.end());
    seed.insert(seed.end(), mac_bytes.begin(), mac_bytes.end());
    uint32_t random = ZarniRandom::GetRandomUINT32();
    // Appends the random number high byte first, so 0x01020304 adds 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) {
        seed.push_back(static_cast<unsigned char>(random >> shift));
    }
    ZarniCore_Utils::MD5Bytes(seed.data(), seed.size(), session_key_.data());
    // The id is digest bytes 4 to 11, so it overlaps the key.
    std::copy_n(session_key_.begin() + kSubSessionOffset, kIdLength, sub_session_id_.begin());
}

std::string ZarniSubDeviceLocalSession::GetSubSessionHex() const
{
    return ZarniCore_Utils::GetBufHex(sub_session_id_.data(), static_cast<int>(kIdLength), false, true);
}
