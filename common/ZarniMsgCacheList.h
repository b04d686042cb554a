#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// One cached answer: the request's type and payload digest, and the response.
struct ZarniMsgCache {
    uint16_t request_type;
    std::array<uint8_t, 16> digest; // MD5 of the request payload
    std::vector<uint8_t> response;
};

// Answers to recent requests, so that a repeated request can be answered
// without being carried out again. Holds the two newest entries.
class ZarniMsgCacheList {
public:
    static constexpr size_t kMaxEntries = 2;

    virtual ~ZarniMsgCacheList() = default;

    // 0 and the response when a request of the type with the same payload is
    // cached, else -1.
    int FindMsgCache(uint16_t request_type, const uint8_t* payload, size_t length,
                     std::vector<uint8_t>& response) const;
    // Drops the oldest entry beyond two. -1 when the digest cannot be made.
    int AddMsgCache(uint16_t request_type, const uint8_t* payload, size_t length, const uint8_t* response,
                    size_t response_length);
    void ClearMsgCache();

private:
    static bool Digest(const uint8_t* payload, size_t length, std::array<uint8_t, 16>& out);

    mutable std::mutex mutex_;
    std::deque<ZarniMsgCache> entries_;
};
