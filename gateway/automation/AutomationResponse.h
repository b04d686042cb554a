#pragma once

#include <cstddef>
#include <cstdint>

#include "XByteBuf.h"

// The answer to one app request: the request's head (request number, message
// id) copied, then a result byte and the request's fields. An answer must fit
// one frame (type, length and payload within kMaxFrame bytes), so list
// answers ask Room() before each record.
class AutomationResponse {
public:
    static constexpr size_t kMaxFrame = 32768;
    static constexpr size_t kFrameHead = 4;
    // The request number, the message id and the result.
    static constexpr size_t kHeadAndResult = 7;
    // What an answer carries after its result.
    static constexpr size_t kEmptyRoom = kMaxFrame - kFrameHead - kHeadAndResult;
    static constexpr uint8_t kRejected = 1;

    // Reads the head from in; a body too short for it is answered with a
    // zero head.
    explicit AutomationResponse(XByteBuf& in);

    bool HeadRead() const { return head_read_; }
    XByteBuf& Out() { return out_; }
    // The head and the result byte: first, so that Room() is what remains.
    void Result(uint8_t result);
    size_t Room() const { return kMaxFrame - kFrameHead - static_cast<size_t>(out_.BufferLen()); }

private:
    XByteBuf out_;
    uint32_t request_number_ = 0;
    uint16_t message_id_ = 0;
    bool head_read_ = false;
};
