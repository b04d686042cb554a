#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <vector>

// The key agreement of a local connection, in one of two forms told apart
// by the width of P on the wire:
//  - strong (256 bytes): the 2048-bit MODP group of RFC 3526 with G = 2,
//    private keys from the system's random source; the key is the first 16
//    bytes of the SHA-256 of the shared secret (256 bytes, big-endian).
//    Any other 256-byte P is refused.
//  - legacy (4 bytes): today's apps' 32-bit arithmetic, products wrapping
//    modulo 2^32; the key is the MD5 of the secret's 4 big-endian bytes.
//    Accepted only when the caller allows it.
// Either way a P below 3, a G outside 2..P-2, a peer key outside 2..P-2 or
// a secret of 0 fails the agreement: no key is made from them.
//
// Not thread-safe; each belongs to one session, used under its owner's lock.
class SimpleDHKey {
public:
    enum Form {
        kNone = 0,
        kLegacy = 4,
        kStrong = 256,
    };
    static constexpr int kKeyLength = 16;

    enum Result {
        kOk = 0,
        kBadModulus = -1,
        kBadGenerator = -2,
        kBadPeerKey = -3,
        kNoSecret = -4,
        kLegacyRefused = -5,
        kRandomFailed = -6,
        kNotInitialised = -7,
    };

    SimpleDHKey();
    ~SimpleDHKey();
    SimpleDHKey(const SimpleDHKey&) = delete;
    SimpleDHKey& operator=(const SimpleDHKey&) = delete;

    // The side that starts an exchange picks P and G: the RFC 3526 group,
    // or for the legacy form a random prime below 10000 and G = 2.
    int InitWithRandomValue(Form form);
    // The side that answers takes P and G from the peer; the form follows
    // from P's width.
    int InitWithPeerInfo(const uint8_t* p, int p_length, uint8_t g, bool allow_legacy);
    // As InitWithPeerInfo with a given private key (big-endian), for
    // known-answer checks.
    int InitWithPrivateKey(const uint8_t* p, int p_length, uint8_t g, const uint8_t* private_key, int private_length,
                           bool allow_legacy);

    // The 16-byte key agreed with the peer's public key (as wide as P).
    int GetSecretKeyWithPeerPublicKey(const uint8_t* peer_public, int length, uint8_t key[kKeyLength]) const;

    Form GetForm() const { return form_; }
    // As wide as the form: 4 or 256 bytes, big-endian.
    std::vector<uint8_t> GetPublicKey() const;
    std::vector<uint8_t> GetP() const;
    uint8_t GetG() const { return g_; }

    // r = 1; while e: if e odd r = r*b mod m; b = b*b mod m; e >>= 1.
    // Products wrap at 32 bits; a modulus of 0 leaves the value unchanged.
    static uint32_t modpow(uint32_t base, uint32_t exponent, uint32_t modulus);
    // The prime P of the strong form.
    static std::vector<uint8_t> StrongP();

private:
    struct BnFree {
        void operator()(BIGNUM* n) const { BN_clear_free(n); }
    };
    using Bn = std::unique_ptr<BIGNUM, BnFree>;

    int InitLegacy(uint32_t p, uint8_t g, const uint8_t* private_key, int private_length);
    int InitStrong(uint8_t g, const uint8_t* private_key, int private_length);
    int Init(const uint8_t* p, int p_length, uint8_t g, const uint8_t* private_key, int private_length,
             bool allow_legacy);
    int LegacyKey(const uint8_t* peer_public, uint8_t key[kKeyLength]) const;
    int StrongKey(const uint8_t* peer_public, uint8_t key[kKeyLength]) const;

    Form form_ = kNone;
    uint8_t g_ = 2;
    uint32_t legacy_p_ = 0;
    uint32_t legacy_private_ = 0;
    uint32_t legacy_public_ = 0;
    Bn p_;
    Bn private_;
    Bn public_;
};
