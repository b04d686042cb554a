#pragma once

#include <cstdint>
#include <vector>

#include "ZarniLocalTopic.h"

class ZarniMQTTSNSession;

// The payload of a local topic. For a device topic the frame is topic type
// (u16), data length (u16), data; for any other topic the data alone. The
// frame is encrypted (AES-128-CBC, the shared padding and IV) with the given
// key when there is one, else with the session key for the topics that
// need it (pairing, session and probe topics), else sent as it is.
//
// With no key to use (no session, or a session whose key agreement did not
// succeed) nothing is produced: a frame is never sent in clear on a topic
// that needs a key.
class ZarniMQTTSNTopicEncrypt {
public:
    ZarniMQTTSNTopicEncrypt(const ZarniMQTTSNSession* session, const char* topic, const uint8_t* data, int length,
                            bool given_key, const uint8_t* key);
    const uint8_t* Payload() const { return payload_.empty() ? nullptr : payload_.data(); }
    int PayloadLen() const { return static_cast<int>(payload_.size()); }

private:
    std::vector<uint8_t> payload_;
};

// The reverse: decrypts as the encryption would have encrypted, drops a
// valid padding, then reads payload type and length; a length of 0 or
// longer than the bytes left gives no payload. At most 32768 bytes are
// decrypted.
class ZarniMQTTSNTopicDecrypt {
public:
    static constexpr int kMaxFrame = 32768;

    ZarniMQTTSNTopicDecrypt(const ZarniMQTTSNSession* session, const char* topic, const uint8_t* data, int length,
                            bool given_key, const uint8_t* key);
    int GetPayloadType() const { return payload_type_; }
    const uint8_t* Payload() const { return payload_.empty() ? nullptr : payload_.data(); }
    int PayloadLen() const { return static_cast<int>(payload_.size()); }
    eLocalTopicType GetTopicType() const { return topic_type_; }

private:
    int payload_type_ = 0;
    eLocalTopicType topic_type_ = E_LOCAL_TOPIC_OTHER;
    std::vector<uint8_t> payload_;
};
