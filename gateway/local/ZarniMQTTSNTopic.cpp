/*
 * Tracks one topic through its SUBSCRIBE or REGISTER. SetTopicState starts the clock on entering
 * SUBSCRIBING or REGISTERING, and the owner then polls IsSubRegOvertime with its own ticks to
 * learn when to resend. Each timeout adds to a count that is kept for the object's whole life.
 */
#include "ZarniMQTTSNTopic.h"

#include <utility>

#include "XLog.h"
#include "ZarniCore_Utils.h"

ZarniMQTTSNTopic::ZarniMQTTSNTopic(OwnerKind kind, std::string owner, uint16_t packet_id, uint16_t topic_id,
                                   std::string name, int qos)
    : kind_(kind),
      owner_(std::move(owner)),
      packet_id_(packet_id),
      topic_id_(topic_id),
      name_(std::move(name)),
      qos_(qos),
      type_(ZarniLocalTopic::GetLocalTopicTypeByTopicName(name_.c_str()))
{
}

void ZarniMQTTSNTopic::SetTopicState(eTopicState state, int64_t now_ms)
{
    state_ = state;
    switch (state) {
    case E_TOPIC_STATE_SUBSCRIBING:
        // Only the two waiting states restart the clock; reaching SUBSCRIBED or REGISTERED leaves
        // state_time_ as it was.
        state_time_ = now_ms;
        XLOG_DEBUG("%s SUBSCRIBING...", toString().c_str());
        break;
    case E_TOPIC_STATE_REGISTERING:
        state_time_ = now_ms;
        XLOG_DEBUG("%s REGISTERING...", toString().c_str());
        break;
    case E_TOPIC_STATE_SUBSCRIBED:
        XLOG_DEBUG("%s Subscribed.", toString().c_str());
        break;
    case E_TOPIC_STATE_REGISTERED:
        XLOG_DEBUG("%s Registered.", toString().c_str());
        break;
    default:
        break;
    }
}

bool ZarniMQTTSNTopic::IsSubRegOvertime(int64_t now_ms)
{
    bool subscribing = state_ == E_TOPIC_STATE_SUBSCRIBING;
    // Example: SUBSCRIBING entered at 1000. At 2500 the difference is exactly 1500, which is not
    // over the limit, so the answer is false. At 2501 it counts attempt 1 and moves to
    // SUBSCRIBE_TIMEOUT.
    if ((!subscribing && state_ != E_TOPIC_STATE_REGISTERING) || now_ms - state_time_ <= kOvertimeMs) {
        return false;
    }
    state_time_ = now_ms;
    ++attempts_;
    XLOG_WARN("%s sub or reg overtime", toString().c_str());
    // The third timeout moves to a GIVEN_UP state and answers false, so the caller stops
    // resending.
    if (attempts_ >= kMaxAttempts) {
        state_ = subscribing ? E_TOPIC_STATE_SUBSCRIBE_GIVEN_UP : E_TOPIC_STATE_REGISTER_GIVEN_UP;
        XLOG_WARN("%s sub or reg cancel for failed 3 times", toString().c_str());
        return false;
    }
    state_ = subscribing ? E_TOPIC_STATE_SUBSCRIBE_TIMEOUT : E_TOPIC_STATE_REGISTER_TIMEOUT;
    return true;
}

std::string ZarniMQTTSNTopic::toString() const
{
    const char* kind = kind_ == kOwnerGateway ? "gateway" : "client";
    return ZarniCore_Utils::string_format("Topic name : %s of %s %s ; Id: 0x%02X", name_.c_str(), kind,
                                          owner_.c_str(), topic_id_);
}
