/*
 * Keeps recent request responses keyed by request type plus an MD5 digest of the payload. Lookups
 * and additions compute the digest outside the lock and search the deque under it.
 */
#include "ZarniMsgCacheList.h"

#include <openssl/evp.h>

bool ZarniMsgCacheList::Digest(const uint8_t* payload, size_t length, std::array<uint8_t, 16>& out)
{
    if (!payload && length > 0) {
        return false;
    }
    unsigned int size = 0;
    // EVP_Digest gets a valid pointer even for an empty payload, so a zero-length request still
    // has a digest.
    static const uint8_t kEmpty = 0;
    // Success needs both a return of 1 and exactly 16 digest bytes.
    return EVP_Digest(payload ? payload : &kEmpty, length, out.data(), &size, EVP_md5(), nullptr) == 1 &&
           size == out.size();
}

int ZarniMsgCacheList::FindMsgCache(uint16_t request_type, const uint8_t* payload, size_t length,
                                    std::vector<uint8_t>& response) const
{
    std::array<uint8_t, 16> digest;
    if (!Digest(payload, length, digest)) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    for (const ZarniMsgCache& entry : entries_) {
        if (entry.request_type == request_type && entry.digest == digest) {
            // The response is copied out, so the caller keeps it after the entry is evicted.
            response = entry.response;
            return 0;
        }
    }
    return -1;
}

int ZarniMsgCacheList::AddMsgCache(uint16_t request_type, const uint8_t* payload, size_t length,
                                   const uint8_t* response, size_t response_length)
{
    ZarniMsgCache entry{request_type, {}, {}};
    if (!Digest(payload, length, entry.digest) || (!response && response_length > 0)) {
        return -1;
    }
    if (response_length > 0) {
        entry.response.assign(response, response + response_length);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // A newer answer to the same request replaces the older one.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->request_type == request_type && it->digest == entry.digest) {
            entries_.erase(it);
            break;
        }
    }
    entries_.push_back(std::move(entry));
    // Oldest entries sit at the front. Holding A and B, adding C drops A; adding A again instead
    // erases it and appends it, leaving B then A.
    while (entries_.size() > kMaxEntries) {
        entries_.pop_front();
    }
    return 0;
}

void ZarniMsgCacheList::ClearMsgCache()
{
    std::lock_guard<std::mutex> guard(mutex_);
    entries_.clear();
}
