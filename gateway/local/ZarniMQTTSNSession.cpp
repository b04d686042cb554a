/*
 * Holds a session's 8-byte id, with its hex text kept in step, and the key agreement behind its
 * 16-byte key. The starting side calls InitSimpleDHKey and later SetSimpleDHPeerPublicKey; the
 * answering side calls InitSimpleDHKeyForPeer once. Each of these clears has_key_ first, so a
 * failed or restarted agreement never leaves an old key readable through GetSimpleDHSecretKeyMD5.
 */
#include "ZarniMQTTSNSession.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "ZarniCore_Utils.h"
#include "ZarniRandom.h"

ZarniMQTTSNSession::ZarniMQTTSNSession(eSessionType type) : type_(type)
{
    NewSessionId(id_);
    UpdateHex();
}

ZarniMQTTSNSession::ZarniMQTTSNSession(eSessionType type, const uint8_t id[kIdLength]) : type_(type)
{
    memcpy(id_, id, kIdLength);
    UpdateHex();
}

bool ZarniMQTTSNSession::NewSessionId(uint8_t id[kIdLength])
{
    return ZarniRandom::GetRandomBytes(id, kIdLength) == 0;
}

// Called after every change to id_, so that hex_ and IsEqualToSessionIDHex always match the bytes.
void ZarniMQTTSNSession::UpdateHex() { hex_ = ZarniCore_Utils::GetBufHex(id_, kIdLength, false, true); }

int ZarniMQTTSNSession::SetSessionID(const uint8_t* bytes, int length)
{
    if (!bytes || length < 0 || length > kIdLength) {
        return -1;
    }
    // Clearing first makes a short id zero-filled: 3 bytes give those 3 followed by 5 zeros, and
    // length 0 gives all zeros.
    memset(id_, 0, sizeof id_);
    memcpy(id_, bytes, static_cast<size_t>(length));
    UpdateHex();
    return 0;
}

bool ZarniMQTTSNSession::IsSession(const uint8_t* bytes, int length) const
{
    // Only a full 8-byte id that matches byte for byte counts; a matching prefix does not.
    return bytes && length == kIdLength && memcmp(bytes, id_, kIdLength) == 0;
}

int ZarniMQTTSNSession::InitSimpleDHKey(SimpleDHKey::Form form)
{
    has_key_ = false;
    // A fresh SimpleDHKey replaces any earlier one. On failure it is dropped, so the getters fall
    // back to empty, 2 and kNone.
    dh_ = std::make_unique<SimpleDHKey>();
    int rc = dh_->InitWithRandomValue(form);
    if (rc != 0) {
        dh_.reset();
    }
    return rc;
}

int ZarniMQTTSNSession::InitSimpleDHKeyForPeer(const uint8_t* p, int p_length, uint8_t g, const uint8_t* peer_public,
                                              int peer_length, bool allow_legacy)
{
    has_key_ = false;
    dh_ = std::make_unique<SimpleDHKey>();
    int rc = dh_->InitWithPeerInfo(p, p_length, g, allow_legacy);
    if (rc == 0) {
        // The key is derived at once from the peer's public key; a failure there also discards the
        // new SimpleDHKey.
        rc = SetSimpleDHPeerPublicKey(peer_public, peer_length);
    }
    if (rc != 0) {
        dh_.reset();
    }
    return rc;
}

int ZarniMQTTSNSession::SetSimpleDHPeerPublicKey(const uint8_t* peer_public, int length)
{
    has_key_ = false;
    if (!dh_) {
        return SimpleDHKey::kNotInitialised;
    }
    // The derived key is written straight into key_. has_key_ is set only on success, and on
    // failure key_ is wiped so no partial key stays behind.
    int rc = dh_->GetSecretKeyWithPeerPublicKey(peer_public, length, key_);
    has_key_ = rc == 0;
    if (!has_key_) {
        OPENSSL_cleanse(key_, sizeof key_);
    }
    return rc;
}

std::vector<uint8_t> ZarniMQTTSNSession::GetSimpleDHPublicKey() const
{
    return dh_ ? dh_->GetPublicKey() : std::vector<uint8_t>();
}

std::vector<uint8_t> ZarniMQTTSNSession::GetSimpleDHPParam() const
{
    return dh_ ? dh_->GetP() : std::vector<uint8_t>();
}

uint8_t ZarniMQTTSNSession::GetSimpleDHGParam() const { return dh_ ? dh_->GetG() : 2; }

SimpleDHKey::Form ZarniMQTTSNSession::GetKeyForm() const { return dh_ ? dh_->GetForm() : SimpleDHKey::kNone; }

int ZarniMQTTSNSession::GetSimpleDHSecretKeyMD5(uint8_t key[SimpleDHKey::kKeyLength]) const
{
    // Nothing is written unless an agreement succeeded and the target is non-null.
    if (!has_key_ || !key) {
        return 0;
    }
    std::copy(key_, key_ + SimpleDHKey::kKeyLength, key);
    return 1;
}
