#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SimpleDHKey.h"

enum eSessionType {
    E_SESSION_PAIRING = 0,
    E_SESSION_COMMUNICATION = 1,
};

// A pairing or communication session of a local connection: its 8-byte id
// and the key agreement that gives its 16-byte key. The key exists only once
// the agreement succeeded; until then nothing can be encrypted with it.
//
// Not thread-safe; used under the owning connection's lock.
class ZarniMQTTSNSession {
public:
    static constexpr int kIdLength = 8;

    // A new session with a random id.
    explicit ZarniMQTTSNSession(eSessionType type);
    ZarniMQTTSNSession(eSessionType type, const uint8_t id[kIdLength]);

    // 8 bytes from the system's random source; false when it failed.
    static bool NewSessionId(uint8_t id[kIdLength]);

    eSessionType GetSessionType() const { return type_; }
    const uint8_t* GetSessionID() const { return id_; }
    const std::string& GetSessionIDHex() const { return hex_; }
    // len at most 8 (the rest stays 0); -1 otherwise.
    int SetSessionID(const uint8_t* bytes, int length);
    bool IsSession(const uint8_t* bytes, int length) const;
    bool IsEqualToSessionIDHex(const std::string& text) const { return text == hex_; }

    // The side that starts: a key of its own, P and G to send.
    int InitSimpleDHKey(SimpleDHKey::Form form);
    // The side that answers: P, G and the peer's public key from the peer;
    // the session key is made at once. 0 or a SimpleDHKey result.
    int InitSimpleDHKeyForPeer(const uint8_t* p, int p_length, uint8_t g, const uint8_t* peer_public, int peer_length,
                               bool allow_legacy);
    // The side that started, on the peer's answer.
    int SetSimpleDHPeerPublicKey(const uint8_t* peer_public, int length);

    std::vector<uint8_t> GetSimpleDHPublicKey() const;
    std::vector<uint8_t> GetSimpleDHPParam() const;
    // 2 without a key.
    uint8_t GetSimpleDHGParam() const;
    SimpleDHKey::Form GetKeyForm() const;
    // Writes the 16-byte session key and answers 1; 0 when no key was
    // agreed (nothing written).
    int GetSimpleDHSecretKeyMD5(uint8_t key[SimpleDHKey::kKeyLength]) const;
    bool HasKey() const { return has_key_; }

private:
    void UpdateHex();

    eSessionType type_;
    uint8_t id_[kIdLength] = {};
    std::string hex_;
    std::unique_ptr<SimpleDHKey> dh_;
    bool has_key_ = false;
    uint8_t key_[SimpleDHKey::kKeyLength] = {};
};
