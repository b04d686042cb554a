#pragma once

#include <cstdint>
#include <string>

#include "ZarniLocalTopic.h"

enum eTopicState {
    E_TOPIC_STATE_NEW = 0,
    E_TOPIC_STATE_SUBSCRIBING = 1,
    E_TOPIC_STATE_SUBSCRIBED = 2,
    E_TOPIC_STATE_SUBSCRIBE_TIMEOUT = 4,
    E_TOPIC_STATE_SUBSCRIBE_GIVEN_UP = 5,
    E_TOPIC_STATE_REGISTERING = 7,
    E_TOPIC_STATE_REGISTERED = 8,
    E_TOPIC_STATE_REGISTER_TIMEOUT = 10,
    E_TOPIC_STATE_REGISTER_GIVEN_UP = 11,
};

// One subscribed or registered topic of a local connection, with the state
// of its SUBSCRIBE or REGISTER. Times are the caller's millisecond ticks.
//
// Not thread-safe; used under the owning connection's lock.
class ZarniMQTTSNTopic {
public:
    static constexpr int64_t kOvertimeMs = 1500;
    static constexpr int kMaxAttempts = 3;

    enum OwnerKind {
        kOwnerGateway,
        kOwnerClient,
    };

    ZarniMQTTSNTopic(OwnerKind kind, std::string owner, uint16_t packet_id, uint16_t topic_id, std::string name,
                     int qos);

    void SetTopicState(eTopicState state, int64_t now_ms);
    eTopicState GetTopicState() const { return state_; }
    eLocalTopicType GetTopicType() const { return type_; }
    int GetTopicQOS() const { return qos_; }
    uint16_t GetPacketId() const { return packet_id_; }
    void SetPacketId(uint16_t packet_id) { packet_id_ = packet_id; }
    void SetTopicId(uint16_t topic_id) { topic_id_ = topic_id; }
    uint16_t GetTopicId() const { return topic_id_; }
    const std::string& GetTopicName() const { return name_; }
    int GetAttempts() const { return attempts_; }
    // An id agreed in advance (sent as a predefined topic id).
    void SetFixed(bool fixed) { fixed_ = fixed; }
    bool IsFixed() const { return fixed_; }
    // The session (id in hex) the topic was taken for, empty for the
    // connection's own: it goes when that session closes.
    void SetSession(std::string session_hex) { session_ = std::move(session_hex); }
    const std::string& GetSession() const { return session_; }
    bool IsSubscribed() const { return state_ == E_TOPIC_STATE_SUBSCRIBED; }
    bool IsRegistered() const { return state_ == E_TOPIC_STATE_REGISTERED; }

    // Only while SUBSCRIBING or REGISTERING for more than 1500 ms: counts an
    // attempt and answers true when the request is to be sent again, false
    // (given up) after the third. False when nothing timed out.
    bool IsSubRegOvertime(int64_t now_ms);
    std::string toString() const;

private:
    OwnerKind kind_;
    std::string owner_;
    uint16_t packet_id_;
    uint16_t topic_id_;
    std::string name_;
    int qos_;
    eLocalTopicType type_;
    eTopicState state_ = E_TOPIC_STATE_NEW;
    int64_t state_time_ = 0;
    int attempts_ = 0;
    bool fixed_ = false;
    std::string session_;
};
