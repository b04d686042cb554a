/*
 * Holds pending publishes in a fixed ring of slots guarded by one mutex, with one slot always left
 * empty so a full ring differs from an empty one. Push copies topic and payload into the slot at
 * write_; Front hands out the slot at read_, which stays unchanged until Pop moves past it.
 */
#include "ZarniMQTTPublishQueue.h"

#include <cstring>

#include "IZarniMQTTClient.h"

// One extra slot: capacity 4 gives 5 slots and 4 messages; capacity below 1 is taken as 1.
ZarniMQTTPublishQueue::ZarniMQTTPublishQueue(int capacity) : slots_(static_cast<size_t>(capacity < 1 ? 1 : capacity) + 1)
{
}

int ZarniMQTTPublishQueue::Push(const char* topic, int qos, const void* payload, int length, bool* was_empty,
                                int64_t queued_ms)
{
    if (!topic || length < 0 || (!payload && length > 0)) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    // strnlen stops at kTopicSize, so an unterminated topic cannot be read past that bound.
    size_t topic_length = strnlen(topic, stPubMsg::kTopicSize);
    if (topic_length > static_cast<size_t>(kMaxTopicLength)) {
        return ZARNI_ERR_TOPIC_TOO_LONG;
    }
    if (length > kMaxPayloadLength) {
        return ZARNI_ERR_PAYLOAD_TOO_LARGE;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // Full when advancing write_ would land on read_.
    if (Next(write_) == read_) {
        return ZARNI_ERR_QUEUE_FULL;
    }
    // The reader never touches the slot at write_ until write_ moves past it.
    stPubMsg& slot = slots_[static_cast<size_t>(write_)];
    slot.qos = qos;
    memcpy(slot.topic, topic, topic_length);
    slot.topic[topic_length] = '\0';
    if (length > 0) {
        memcpy(slot.payload, payload, static_cast<size_t>(length));
    }
    slot.length = static_cast<unsigned int>(length);
    slot.queued_ms = queued_ms;
    // True only when the queue was empty before this push.
    if (was_empty) {
        *was_empty = read_ == write_;
    }
    write_ = Next(write_);
    return 0;
}

const stPubMsg* ZarniMQTTPublishQueue::Front()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (read_ == write_) {
        return nullptr;
    }
    // Writers leave the slot at read_ alone until Pop frees it.
    return &slots_[static_cast<size_t>(read_)];
}

void ZarniMQTTPublishQueue::Pop()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (read_ != write_) {
        read_ = Next(read_);
    }
}

int ZarniMQTTPublishQueue::Size() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    int slots = static_cast<int>(slots_.size());
    // With 5 slots, read_ 3 and write_ 1: (1 - 3 + 5) % 5 = 3 messages.
    return (write_ - read_ + slots) % slots;
}
