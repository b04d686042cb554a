/*
 * Builds and reads the payload of a local topic. ChooseKey picks the key shared by both
 * directions: a caller-given key, then the session key for topics that need one, else none. The
 * encrypting side frames device topics with a header, encrypts when a key was chosen, and
 * otherwise leaves Payload null. The decrypting side decrypts, strips valid padding and reads the
 * header. Each stack copy of a key is cleansed once it has been used.
 */
#include "ZarniMQTTSNTopicFrame.h"

#include <openssl/crypto.h>

#include "WireReader.h"
#include "XLog.h"
#include "ZarniAES.h"
#include "ZarniMQTTSNSession.h"

namespace {

// The key that protects the topic: the given one, the session's, or none
// when the topic goes in clear. False when a key is needed and there is
// none.
bool ChooseKey(const ZarniMQTTSNSession* session, eLocalTopicType type, bool given_key, const uint8_t* key,
               uint8_t chosen[16], bool& encrypted)
{
    // Reset first, so that every false return also reports no encryption.
    encrypted = false;
    if (given_key) {
        // A given key that is null is refused rather than falling back to the session key.
        if (!key) {
            return false;
        }
        std::copy(key, key + 16, chosen);
        encrypted = true;
        return true;
    }
    // A topic outside the session-key types is sent in clear even when a session is present.
    if (!ZarniLocalTopic::IsSessionKeyType(type)) {
        return true;
    }
    // The session key is copied into chosen only when its agreement succeeded; otherwise nothing
    // is written and the call fails.
    if (!session || session->GetSimpleDHSecretKeyMD5(chosen) != 1) {
        return false;
    }
    encrypted = true;
    return true;
}

// The sender pads with n bytes of value n; a length that reaches into them
// is then refused. A peer that did not pad (a whole number of blocks) keeps
// its last bytes.
void DropPadding(std::vector<uint8_t>& frame)
{
    if (frame.empty()) {
        return;
    }
    // The last byte is taken as the pad count. A frame ending 03 03 03 loses 3 bytes. A count of 0
    // or over 16, or any differing byte in the tail, leaves the frame as it is.
    size_t n = frame.back();
    if (n == 0 || n > 16 || n > frame.size()) {
        return;
    }
    for (size_t i = frame.size() - n; i < frame.size(); ++i) {
        if (frame[i] != n) {
            return;
        }
    }
    frame.resize(frame.size() - n);
}

} // namespace

ZarniMQTTSNTopicEncrypt::ZarniMQTTSNTopicEncrypt(const ZarniMQTTSNSession* session, const char* topic,
                                                 const uint8_t* data, int length, bool given_key, const uint8_t* key)
{
    // A frame over 32768 bytes, a negative length or missing data produces no payload.
    if (length < 0 || (length > 0 && !data) || length > ZarniMQTTSNTopicDecrypt::kMaxFrame) {
        return;
    }
    eLocalTopicType type = ZarniLocalTopic::GetLocalTopicTypeByTopicName(topic);
    std::vector<uint8_t> frame;
    if (type != E_LOCAL_TOPIC_OTHER) {
        // A header of type and length, each high byte first: type 12 with 300 bytes of data gives
        // 00 0C 01 2C. E_LOCAL_TOPIC_OTHER carries the data alone.
        frame = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(length >> 8),
                 static_cast<uint8_t>(length)};
    }
    frame.insert(frame.end(), data, data + length);
    uint8_t chosen[16];
    bool encrypted = false;
    if (!ChooseKey(session, type, given_key, key, chosen, encrypted)) {
        XLOG_WARN("Can't encrypt topic payload for none session.");
        return;
    }
    if (!encrypted) {
        payload_ = std::move(frame);
        return;
    }
    // The buffer is sized by the AES helper for the frame and cut to the bytes actually written.
    // If the encryption fails, payload_ stays empty.
    std::vector<uint8_t> out(static_cast<size_t>(ZarniAES::AES128GetEncryptBufLen(static_cast<int>(frame.size()))));
    int written = 0;
    if (ZarniAES::AES128Encrypt(frame.data(), static_cast<int>(frame.size()), chosen, out.data(),
                                static_cast<int>(out.size()), written) > 0) {
        out.resize(static_cast<size_t>(written));
        payload_ = std::move(out);
    }
    OPENSSL_cleanse(chosen, sizeof chosen);
}

ZarniMQTTSNTopicDecrypt::ZarniMQTTSNTopicDecrypt(const ZarniMQTTSNSession* session, const char* topic,
                                                 const uint8_t* data, int length, bool given_key, const uint8_t* key)
{
    // The topic type is stored even when the frame is then refused.
    topic_type_ = ZarniLocalTopic::GetLocalTopicTypeByTopicName(topic);
    if (!data || length <= 0 || length > kMaxFrame) {
        return;
    }
    uint8_t chosen[16];
    bool encrypted = false;
    if (!ChooseKey(session, topic_type_, given_key, key, chosen, encrypted)) {
        XLOG_WARN("Can't decrypt topic payload for none session.");
        return;
    }
    std::vector<uint8_t> frame;
    if (encrypted) {
        // The decrypted output is given the input's length as its room.
        frame.resize(static_cast<size_t>(length));
        int written = 0;
        int rc = ZarniAES::AES128Decrypt(data, length, chosen, frame.data(), length, written);
        // The key copy is wiped before any return that follows.
        OPENSSL_cleanse(chosen, sizeof chosen);
        if (rc <= 0) {
            XLOG_WARN("payload_decrypted_len_[%d] is error!", length);
            return;
        }
        frame.resize(static_cast<size_t>(written));
        DropPadding(frame);
    } else {
        frame.assign(data, data + length);
    }
    WireReader reader(frame.data(), static_cast<int>(frame.size()));
    int type = reader.U16();
    int payload_length = reader.U16();
    // Example: a 10-byte frame declaring length 6 leaves 6 after the header and is accepted, while
    // a declared 7 is refused. Any bytes after the payload are ignored.
    if (reader.Failed() || payload_length == 0 || payload_length > reader.Left()) {
        XLOG_WARN("payload_decrypted_len_[%d] is error!", payload_length);
        return;
    }
    // The type is kept only when the payload is kept too.
    payload_type_ = type;
    payload_ = reader.Bytes(payload_length);
}
