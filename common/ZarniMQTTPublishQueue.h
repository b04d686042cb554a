#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// One queued message in a fixed-size slot, so that queueing allocates
// nothing.
struct stPubMsg {
    static constexpr size_t kTopicSize = 1024;
    static constexpr size_t kPayloadSize = 2048;

    int qos;
    char topic[kTopicSize]; // NUL-terminated
    unsigned char payload[kPayloadSize];
    unsigned int length;
    // When it was queued, by the clock of the one who queued it.
    int64_t queued_ms;
};

// The bounded publish queue of an MQTT client: a ring of capacity + 1
// preallocated slots. Any thread may push; one thread only (the client's
// sender) reads. The reader sends straight from the slot at the front and
// frees it afterwards, so a message is copied once, on the way in.
class ZarniMQTTPublishQueue {
public:
    static constexpr int kMaxTopicLength = static_cast<int>(stPubMsg::kTopicSize) - 1;
    static constexpr int kMaxPayloadLength = static_cast<int>(stPubMsg::kPayloadSize) - 1;

    // capacity below 1 is taken as 1.
    explicit ZarniMQTTPublishQueue(int capacity);

    // 0 once queued; was_empty tells whether the queue held nothing before.
    // A message that is not kept is refused, never dropped quietly: -101 for
    // a null topic or a null payload with a length, -147 for a topic longer
    // than kMaxTopicLength, -130 for a payload longer than kMaxPayloadLength,
    // -146 when the queue is full. queued_ms is kept with the message.
    int Push(const char* topic, int qos, const void* payload, int length, bool* was_empty, int64_t queued_ms = 0);
    // The oldest message, left in place until Pop; null when empty. For the
    // reader only.
    const stPubMsg* Front();
    void Pop();

    int Size() const;
    int Capacity() const { return static_cast<int>(slots_.size()) - 1; }

private:
    int Next(int index) const { return (index + 1) % static_cast<int>(slots_.size()); }

    std::vector<stPubMsg> slots_;
    mutable std::mutex mutex_;
    int read_ = 0;
    int write_ = 0;
};
