/*
 * Runs a Diffie-Hellman agreement either in a 32-bit legacy form or over the 2048-bit RFC 3526
 * group with OpenSSL big numbers. All three public init calls end in Init. Init clears form_,
 * picks the form from P's width and hands off to InitLegacy or InitStrong. Those store P, G and
 * the key pair only after every check passes, so a failed init leaves the object at kNone.
 * GetPublicKey, GetP and GetSecretKeyWithPeerPublicKey then read the fields of whichever form is
 * set, and the last refuses to run before an init succeeds.
 */
#include "SimpleDHKey.h"

#include <openssl/sha.h>

#include "ZarniCore_Utils.h"
#include "ZarniRandom.h"

namespace {

// 32 random bytes give the strong form a 256-bit private exponent.
constexpr int kStrongPrivateBytes = 32;
// Bounds the redraws of a legacy private key, so the loop cannot run forever.
constexpr int kMaxDraws = 64;

uint32_t ReadU32(const uint8_t* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

void WriteU32(uint32_t value, uint8_t* out)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

bool IsPrime(uint32_t n)
{
    if (n < 2) {
        return false;
    }
    // Trial division up to the square root, enough for the four-digit candidates drawn in
    // InitWithRandomValue.
    for (uint32_t d = 2; d * d <= n; ++d) {
        if (n % d == 0) {
            return false;
        }
    }
    return true;
}

} // namespace

SimpleDHKey::SimpleDHKey() = default;
SimpleDHKey::~SimpleDHKey() = default;

uint32_t SimpleDHKey::modpow(uint32_t base, uint32_t exponent, uint32_t modulus)
{
    // Example: modpow(2, 10, 1000). The set bits of 1010 give result 4 and then 4 * 256 = 1024,
    // reduced to 24.
    uint32_t result = 1;
    while (exponent != 0) {
        if (exponent & 1) {
            result = result * base;
            if (modulus != 0) {
                result %= modulus;
            }
        }
        base = base * base;
        if (modulus != 0) {
            base %= modulus;
        }
        exponent >>= 1;
    }
    return result;
}

std::vector<uint8_t> SimpleDHKey::StrongP()
{
    // BN_bn2binpad left-pads with zeros to 256 bytes. Any failure gives an empty vector, which
    // Init then refuses as a bad modulus.
    Bn p(BN_get_rfc3526_prime_2048(nullptr));
    std::vector<uint8_t> bytes(kStrong);
    if (!p || BN_bn2binpad(p.get(), bytes.data(), kStrong) != kStrong) {
        return {};
    }
    return bytes;
}

int SimpleDHKey::InitWithRandomValue(Form form)
{
    if (form == kStrong) {
        std::vector<uint8_t> p = StrongP();
        return Init(p.data(), static_cast<int>(p.size()), 2, nullptr, 0, false);
    }
    if (form != kLegacy) {
        return kBadModulus;
    }
    uint32_t p = 0;
    do {
        p = static_cast<uint32_t>(ZarniRandom::GetRandom(1000, 9999));
    } while (!IsPrime(p));
    uint8_t bytes[4];
    WriteU32(p, bytes);
    // allow_legacy is true because this side chose the legacy form itself.
    return Init(bytes, 4, 2, nullptr, 0, true);
}

int SimpleDHKey::InitWithPeerInfo(const uint8_t* p, int p_length, uint8_t g, bool allow_legacy)
{
    return Init(p, p_length, g, nullptr, 0, allow_legacy);
}

int SimpleDHKey::InitWithPrivateKey(const uint8_t* p, int p_length, uint8_t g, const uint8_t* private_key,
                                    int private_length, bool allow_legacy)
{
    if (!private_key || private_length <= 0) {
        return kNotInitialised;
    }
    return Init(p, p_length, g, private_key, private_length, allow_legacy);
}

int SimpleDHKey::Init(const uint8_t* p, int p_length, uint8_t g, const uint8_t* private_key, int private_length,
                      bool allow_legacy)
{
    // Cleared first so any failure below leaves the object unusable, even if it held a key before.
    form_ = kNone;
    if (!p) {
        return kBadModulus;
    }
    // A 4-byte P selects the legacy form; the enum value doubles as the width.
    if (p_length == kLegacy) {
        if (!allow_legacy) {
            return kLegacyRefused;
        }
        return InitLegacy(ReadU32(p), g, private_key, private_length);
    }
    // Only the exact RFC 3526 prime is accepted as a 256-byte P. A failed StrongP() gives an empty
    // vector that never matches.
    if (p_length != kStrong || StrongP() != std::vector<uint8_t>(p, p + p_length)) {
        return kBadModulus;
    }
    return InitStrong(g, private_key, private_length);
}

int SimpleDHKey::InitLegacy(uint32_t p, uint8_t g, const uint8_t* private_key, int private_length)
{
    // A P below 3 would make p - 2 wrap in the unsigned checks below.
    if (p < 3) {
        return kBadModulus;
    }
    // Example: P = 1009 allows G in 2..1007.
    if (g < 2 || g > p - 2) {
        return kBadGenerator;
    }
    uint32_t private_value = 0;
    uint32_t public_value = 0;
    if (private_key) {
        // Bytes fold in big-endian order into 32 bits, so with more than four bytes only the last
        // four remain.
        for (int i = 0; i < private_length; ++i) {
            private_value = (private_value << 8) | private_key[i];
        }
        public_value = modpow(g, private_value, p);
    } else {
        // A public key outside 2..P-2 is one the peer refuses (and 1 or P-1
        // tell much of the private key): draw again.
        int draws = 0;
        do {
            uint32_t random = 0;
            if (++draws > kMaxDraws || ZarniRandom::GetRandomBytes(&random, sizeof random) != 0) {
                return kRandomFailed;
            }
            // random % (P - 2) lies in 0..P-3, so the private value lies in 1..P-2. For P = 1009
            // that is 1..1007.
            private_value = 1 + random % (p - 2);
            public_value = modpow(g, private_value, p);
        } while (public_value < 2 || public_value > p - 2);
    }
    // Members are set only after success, with form_ last.
    legacy_p_ = p;
    g_ = g;
    legacy_private_ = private_value;
    legacy_public_ = public_value;
    form_ = kLegacy;
    return kOk;
}

int SimpleDHKey::InitStrong(uint8_t g, const uint8_t* private_key, int private_length)
{
    if (g != 2) {
        return kBadGenerator;
    }
    // Filled only when no private key is given, and then used as the key bytes.
    uint8_t random[kStrongPrivateBytes];
    if (!private_key) {
        if (ZarniRandom::GetRandomBytes(random, sizeof random) != 0) {
            return kRandomFailed;
        }
        private_key = random;
        private_length = sizeof random;
    }
    Bn p(BN_get_rfc3526_prime_2048(nullptr));
    Bn x(BN_bin2bn(private_key, private_length, nullptr));
    // BN_bin2bn has copied the bytes into x, so the stack copy is wiped at once.
    OPENSSL_cleanse(random, sizeof random);
    Bn y(BN_new());
    Bn generator(BN_new());
    std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> ctx(BN_CTX_new(), BN_CTX_free);
    // Allocation failures are also reported as kRandomFailed.
    if (!p || !x || !y || !generator || !ctx || !BN_set_word(generator.get(), g)) {
        return kRandomFailed;
    }
    // An exponent of 0 or 1 would give a public key that tells it, and a
    // public key of 1 or P-1 is one the peer refuses.
    Bn upper(BN_dup(p.get()));
    // upper is P - 1. BN_num_bits below 2 means the exponent is 0 or 1.
    if (!upper || !BN_sub_word(upper.get(), 1) || BN_num_bits(x.get()) < 2 ||
        !BN_mod_exp(y.get(), generator.get(), x.get(), p.get(), ctx.get()) || BN_is_one(y.get()) ||
        BN_cmp(y.get(), upper.get()) == 0) {
        return kRandomFailed;
    }
    // Members change only after all checks pass; BnFree clears the old numbers when they are
    // replaced or destroyed.
    g_ = g;
    p_ = std::move(p);
    private_ = std::move(x);
    public_ = std::move(y);
    form_ = kStrong;
    return kOk;
}

std::vector<uint8_t> SimpleDHKey::GetPublicKey() const
{
    if (form_ == kLegacy) {
        std::vector<uint8_t> bytes(4);
        WriteU32(legacy_public_, bytes.data());
        return bytes;
    }
    if (form_ == kStrong) {
        std::vector<uint8_t> bytes(kStrong);
        // Left-padded with zeros, so the key is always as wide as P.
        BN_bn2binpad(public_.get(), bytes.data(), kStrong);
        return bytes;
    }
    return {};
}

std::vector<uint8_t> SimpleDHKey::GetP() const
{
    if (form_ == kLegacy) {
        std::vector<uint8_t> bytes(4);
        WriteU32(legacy_p_, bytes.data());
        return bytes;
    }
    return form_ == kStrong ? StrongP() : std::vector<uint8_t>();
}

int SimpleDHKey::GetSecretKeyWithPeerPublicKey(const uint8_t* peer_public, int length, uint8_t key[kKeyLength]) const
{
    if (form_ == kNone) {
        return kNotInitialised;
    }
    // Form values equal the wire width, so the peer key must be 4 bytes for legacy and 256 for
    // strong.
    if (!peer_public || !key || length != static_cast<int>(form_)) {
        return kBadPeerKey;
    }
    return form_ == kLegacy ? LegacyKey(peer_public, key) : StrongKey(peer_public, key);
}

int SimpleDHKey::LegacyKey(const uint8_t* peer_public, uint8_t key[kKeyLength]) const
{
    uint32_t peer = ReadU32(peer_public);
    // A peer key of 0, 1 or P-1 would force a known secret, so only 2..P-2 is accepted.
    if (peer < 2 || peer > legacy_p_ - 2) {
        return kBadPeerKey;
    }
    uint32_t secret = modpow(peer, legacy_private_, legacy_p_);
    if (secret == 0) {
        return kNoSecret;
    }
    // Any nonzero answer from MD5UInt32 is reported as no secret.
    return ZarniCore_Utils::MD5UInt32(secret, key) == 0 ? kOk : kNoSecret;
}

int SimpleDHKey::StrongKey(const uint8_t* peer_public, uint8_t key[kKeyLength]) const
{
    // Reads exactly 256 bytes; the caller has already checked the length.
    Bn peer(BN_bin2bn(peer_public, kStrong, nullptr));
    Bn upper(BN_dup(p_.get()));
    Bn secret(BN_new());
    std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> ctx(BN_CTX_new(), BN_CTX_free);
    // upper is P - 2, the top of the range check below.
    if (!peer || !upper || !secret || !ctx || !BN_sub_word(upper.get(), 2)) {
        return kNoSecret;
    }
    if (BN_cmp(peer.get(), BN_value_one()) <= 0 || BN_cmp(peer.get(), upper.get()) > 0) {
        return kBadPeerKey;
    }
    // A secret of 0 or 1 is refused.
    if (!BN_mod_exp(secret.get(), peer.get(), private_.get(), p_.get(), ctx.get()) || BN_is_zero(secret.get()) ||
        BN_is_one(secret.get())) {
        return kNoSecret;
    }
    uint8_t bytes[kStrong];
    uint8_t digest[SHA256_DIGEST_LENGTH];
    // The secret is hashed at its full 256-byte width, leading zeros included, so both sides hash
    // the same bytes.
    BN_bn2binpad(secret.get(), bytes, kStrong);
    SHA256(bytes, sizeof bytes, digest);
    // Only the first 16 of the 32 digest bytes become the key.
    std::copy(digest, digest + kKeyLength, key);
    // Both buffers are wiped before returning.
    OPENSSL_cleanse(bytes, sizeof bytes);
    OPENSSL_cleanse(digest, sizeof digest);
    return kOk;
}
