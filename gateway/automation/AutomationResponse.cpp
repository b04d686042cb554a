/*
 * Captures the request head from the incoming body and writes it back, with a result byte, as the
 * start of the answer.
 */
#include "AutomationResponse.h"

AutomationResponse::AutomationResponse(XByteBuf& in)
{
    uint32_t request_number = in.ReadUInt32();
    uint16_t message_id = in.ReadUInt16();
    // Both fields are kept only if both were read.
    if (!in.HasError()) {
        request_number_ = request_number;
        message_id_ = message_id;
        head_read_ = true;
    }
}

void AutomationResponse::Result(uint8_t result)
{
    out_.WriteUInt32(request_number_);
    out_.WriteInt16(static_cast<int16_t>(message_id_));
    out_.WriteByte(result);
}
