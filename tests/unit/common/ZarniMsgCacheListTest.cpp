/*
 * Checks ZarniMsgCacheList, a small cache of responses keyed by message type and request bytes. A
 * lookup hits only when both match, a third add drops the oldest entry, and a missing buffer with
 * a nonzero length is refused.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ZarniMsgCacheList.h"

namespace {

const std::vector<uint8_t> kRequestA = {1, 2, 3};
const std::vector<uint8_t> kRequestB = {1, 2, 4};
const std::vector<uint8_t> kRequestC = {9};

TEST(MsgCacheListTest, FindsByTypeAndPayload)
{
    ZarniMsgCacheList cache;
    std::vector<uint8_t> response;
    // An empty cache misses with -1.
    EXPECT_EQ(-1, cache.FindMsgCache(0x20, kRequestA.data(), kRequestA.size(), response));

    const std::vector<uint8_t> answer = {0xAA, 0xBB};
    ASSERT_EQ(0, cache.AddMsgCache(0x20, kRequestA.data(), kRequestA.size(), answer.data(), answer.size()));
    EXPECT_EQ(0, cache.FindMsgCache(0x20, kRequestA.data(), kRequestA.size(), response));
    EXPECT_EQ(answer, response);
    EXPECT_EQ(-1, cache.FindMsgCache(0x21, kRequestA.data(), kRequestA.size(), response));
    // Requests that differ only in their last byte are different keys.
    EXPECT_EQ(-1, cache.FindMsgCache(0x20, kRequestB.data(), kRequestB.size(), response));
}

TEST(MsgCacheListTest, KeepsTheTwoNewest)
{
    ZarniMsgCacheList cache;
    const std::vector<uint8_t> answer = {1};
    for (const auto* request : {&kRequestA, &kRequestB, &kRequestC}) {
        ASSERT_EQ(0, cache.AddMsgCache(0x20, request->data(), request->size(), answer.data(), answer.size()));
    }
    std::vector<uint8_t> response;
    // Three adds into a cache that keeps two: A, the oldest, is gone.
    EXPECT_EQ(-1, cache.FindMsgCache(0x20, kRequestA.data(), kRequestA.size(), response));
    EXPECT_EQ(0, cache.FindMsgCache(0x20, kRequestB.data(), kRequestB.size(), response));
    EXPECT_EQ(0, cache.FindMsgCache(0x20, kRequestC.data(), kRequestC.size(), response));
}

TEST(MsgCacheListTest, RefusesMissingBuffers)
{
    ZarniMsgCacheList cache;
    EXPECT_EQ(-1, cache.AddMsgCache(0x20, nullptr, 4, nullptr, 0));
    // A null response is refused when its length is nonzero.
    EXPECT_EQ(-1, cache.AddMsgCache(0x20, kRequestA.data(), kRequestA.size(), nullptr, 4));
}

} // namespace
