/*
 * Tests SimpleDHKey's key agreement in two forms: a strong form over a fixed 256-byte prime with
 * generator 2, and a legacy form over 4-byte numbers using modpow. An object is first set up by
 * one of the InitWith functions, then GetSecretKeyWithPeerPublicKey derives a 16-byte key from the
 * peer's public key. Known-answer tests fix public keys and derived keys to values worked out
 * separately, while random tests check that both sides reach the same key. Rejection tests check
 * that bad moduli, generators and peer keys give distinct error codes, and that a failed init
 * leaves the object unusable.
 */
#include <openssl/sha.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "SimpleDHKey.h"

namespace {

// Long values such as the 256-byte P and public keys are compared by digest instead of in full.
std::string Sha256Hex(const std::vector<uint8_t>& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    return Hex(digest, SHA256_DIGEST_LENGTH);
}

// Returns count consecutive byte values from first, so Range(0x01, 32) is 0x01..0x20 and
// Range(0x21, 32) is 0x21..0x40; the cast wraps past 255.
std::vector<uint8_t> Range(uint8_t first, int count)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(first + i));
    }
    return bytes;
}

// Big-endian, as the legacy form expects; 9973 becomes 00 00 26 f5.
std::vector<uint8_t> U32(uint32_t value)
{
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

TEST(SimpleDHKeyTest, StrongFormUsesTheRfc3526Group)
{
    std::vector<uint8_t> p = SimpleDHKey::StrongP();
    ASSERT_EQ(256u, p.size());
    // Only the first 16 and last 12 bytes are spelled out; the digest pins down the rest of P.
    EXPECT_EQ("ffffffffffffffffc90fdaa22168c234", Hex(Bytes(p.begin(), p.begin() + 16)));
    EXPECT_EQ("8aacaa68ffffffffffffffff", Hex(Bytes(p.end() - 12, p.end())));
    EXPECT_EQ("d66436f79bbd6b2e38c0ffbd079be904d2641415e2e67140e09448be9a60890e", Sha256Hex(p));
}

// Values computed apart from this code: public keys 2^a and 2^b mod P, the
// key the first 16 bytes of SHA-256 over the 256-byte secret.
TEST(SimpleDHKeyTest, StrongFormKnownAnswer)
{
    const std::vector<uint8_t> p = SimpleDHKey::StrongP();
    const std::vector<uint8_t> a = Range(0x01, 32);
    const std::vector<uint8_t> b = Range(0x21, 32);
    SimpleDHKey mine;
    SimpleDHKey theirs;
    // The final false refuses the legacy form, which a 256-byte P does not need.
    ASSERT_EQ(0, mine.InitWithPrivateKey(p.data(), 256, 2, a.data(), 32, false));
    ASSERT_EQ(0, theirs.InitWithPrivateKey(p.data(), 256, 2, b.data(), 32, false));
    EXPECT_EQ(SimpleDHKey::kStrong, mine.GetForm());
    EXPECT_EQ("0b9cb9036d2a594a7e3b43169bdf47ee9c7b64a2292203f1bb137b0b648d7e3c", Sha256Hex(mine.GetPublicKey()));
    EXPECT_EQ("25c675eaff92beae8b23106e4b21891c8ead2866b08bfbfc07aec55c0b240c64", Sha256Hex(theirs.GetPublicKey()));
    uint8_t key[16];
    uint8_t their_key[16];
    std::vector<uint8_t> their_public = theirs.GetPublicKey();
    std::vector<uint8_t> my_public = mine.GetPublicKey();
    ASSERT_EQ(0, mine.GetSecretKeyWithPeerPublicKey(their_public.data(), 256, key));
    // Each side combines its own private key with the other's public key, so both must get the
    // same 16 bytes.
    ASSERT_EQ(0, theirs.GetSecretKeyWithPeerPublicKey(my_public.data(), 256, their_key));
    EXPECT_EQ("34b0ca644513fd183880d68808761904", Hex(key, 16));
    EXPECT_EQ(Hex(key, 16), Hex(their_key, 16));
}

TEST(SimpleDHKeyTest, RandomStrongKeysAgree)
{
    SimpleDHKey starter;
    ASSERT_EQ(0, starter.InitWithRandomValue(SimpleDHKey::kStrong));
    std::vector<uint8_t> p = starter.GetP();
    SimpleDHKey answerer;
    // The answerer takes P and G from the starter, as it would from a peer.
    ASSERT_EQ(0, answerer.InitWithPeerInfo(p.data(), static_cast<int>(p.size()), starter.GetG(), false));
    SimpleDHKey other;
    ASSERT_EQ(0, other.InitWithPeerInfo(p.data(), static_cast<int>(p.size()), 2, false));
    // Two inits with the same parameters give different public keys, so each init draws a fresh
    // private key.
    EXPECT_NE(answerer.GetPublicKey(), other.GetPublicKey());
    uint8_t k1[16];
    uint8_t k2[16];
    auto a = answerer.GetPublicKey();
    auto s = starter.GetPublicKey();
    ASSERT_EQ(0, starter.GetSecretKeyWithPeerPublicKey(a.data(), 256, k1));
    ASSERT_EQ(0, answerer.GetSecretKeyWithPeerPublicKey(s.data(), 256, k2));
    EXPECT_EQ(Hex(k1, 16), Hex(k2, 16));
}

TEST(SimpleDHKeyTest, LegacyFormKnownAnswerAndModpow)
{
    // 2^10 is 1024, and 1024 mod 1000 is 24.
    EXPECT_EQ(24u, SimpleDHKey::modpow(2, 10, 1000));
    // Modulus 1: 0 for every exponent but 0.
    EXPECT_EQ(0u, SimpleDHKey::modpow(5, 3, 1));
    EXPECT_EQ(1u, SimpleDHKey::modpow(5, 0, 1));
    // Modulus 0 leaves the products as they are, wrapping at 32 bits.
    EXPECT_EQ(0u, SimpleDHKey::modpow(2, 32, 0));
    // Products wrap before the remainder is taken, as today's apps do.
    EXPECT_EQ(0x528f9c51u, SimpleDHKey::modpow(3, 0x01020304, 0xFFFFFFFB));

    std::vector<uint8_t> p = U32(9973);
    std::vector<uint8_t> a = U32(1234);
    SimpleDHKey mine;
    // P is 9973, G is 2, the private key is 1234, and legacy is allowed; the public key comes back
    // as 4 big-endian bytes.
    ASSERT_EQ(0, mine.InitWithPrivateKey(p.data(), 4, 2, a.data(), 4, true));
    EXPECT_EQ(Hex(U32(7138)), Hex(mine.GetPublicKey()));
    std::vector<uint8_t> peer = U32(1824);
    uint8_t key[16];
    ASSERT_EQ(0, mine.GetSecretKeyWithPeerPublicKey(peer.data(), 4, key));
    EXPECT_EQ("d8bf0b4af2f297a7998e86b290971b81", Hex(key, 16));
}

TEST(SimpleDHKeyTest, UnsafeParametersMakeNoKey)
{
    std::vector<uint8_t> strong = SimpleDHKey::StrongP();
    std::vector<uint8_t> other_p = strong;
    // Flipping one bit leaves a 256-byte P that differs from StrongP, and it is refused even with
    // legacy allowed, so a 256-byte P must match StrongP exactly.
    other_p[200] ^= 1;
    std::vector<uint8_t> legacy = U32(9973);
    struct Init {
        const char* name;
        std::vector<uint8_t> p;
        uint8_t g;
        bool allow_legacy;
        int expected;
    };
    // An 8-byte P is neither 4 nor 256 bytes long; G must lie strictly between 1 and P-1, so 6
    // with P 7 is refused.
    const Init inits[] = {
        {"another 256-byte P", other_p, 2, true, SimpleDHKey::kBadModulus},
        {"strong P with G 5", strong, 5, true, SimpleDHKey::kBadGenerator},
        {"legacy refused by the setting", legacy, 2, false, SimpleDHKey::kLegacyRefused},
        {"P of 2", U32(2), 2, true, SimpleDHKey::kBadModulus},
        {"P of 0", U32(0), 2, true, SimpleDHKey::kBadModulus},
        {"G of 1", legacy, 1, true, SimpleDHKey::kBadGenerator},
        {"G of P-1", U32(7), 6, true, SimpleDHKey::kBadGenerator},
        {"P of 8 bytes", std::vector<uint8_t>(8, 0x11), 2, true, SimpleDHKey::kBadModulus},
        {"no P", {}, 2, true, SimpleDHKey::kBadModulus},
    };
    for (const Init& c : inits) {
        SCOPED_TRACE(c.name);
        SimpleDHKey key;
        // An empty P is passed as a null pointer with length 0.
        EXPECT_EQ(c.expected, key.InitWithPeerInfo(c.p.empty() ? nullptr : c.p.data(), static_cast<int>(c.p.size()),
                                                   c.g, c.allow_legacy));
        EXPECT_EQ(SimpleDHKey::kNone, key.GetForm());
        uint8_t out[16];
        const uint8_t peer[4] = {0, 0, 0, 5};
        // After a failed init the object refuses to derive any key.
        EXPECT_EQ(SimpleDHKey::kNotInitialised, key.GetSecretKeyWithPeerPublicKey(peer, 4, out));
    }

    SimpleDHKey strong_key;
    ASSERT_EQ(0, strong_key.InitWithPeerInfo(strong.data(), 256, 2, false));
    std::vector<uint8_t> p_minus_1 = strong;
    // StrongP ends in 0xff bytes, so subtracting 1 or 2 from the last byte gives P-1 or P-2
    // without a borrow.
    p_minus_1[255] -= 1;
    std::vector<uint8_t> p_minus_2 = strong;
    p_minus_2[255] -= 2;
    std::vector<uint8_t> one(256, 0);
    one[255] = 1;
    std::vector<uint8_t> two(256, 0);
    two[255] = 2;
    struct Peer {
        const char* name;
        std::vector<uint8_t> key;
        int expected;
    };
    // Only peer keys from 2 to P-2 are accepted; a 4-byte key is refused because a strong key must
    // be 256 bytes.
    const Peer peers[] = {
        {"zero", std::vector<uint8_t>(256, 0), SimpleDHKey::kBadPeerKey},
        {"one", one, SimpleDHKey::kBadPeerKey},
        {"two", two, 0},
        {"P-2", p_minus_2, 0},
        {"P-1", p_minus_1, SimpleDHKey::kBadPeerKey},
        {"P", strong, SimpleDHKey::kBadPeerKey},
        {"4 bytes for a strong key", U32(5), SimpleDHKey::kBadPeerKey},
    };
    for (const Peer& c : peers) {
        SCOPED_TRACE(c.name);
        uint8_t out[16];
        EXPECT_EQ(c.expected, strong_key.GetSecretKeyWithPeerPublicKey(c.key.data(), static_cast<int>(c.key.size()), out));
    }

    // Legacy: peer keys outside 2..P-2, and a secret that wraps to 0.
    SimpleDHKey legacy_key;
    std::vector<uint8_t> a = U32(1234);
    ASSERT_EQ(0, legacy_key.InitWithPrivateKey(legacy.data(), 4, 2, a.data(), 4, true));
    uint8_t out[16];
    // 9972 is P-1, 9973 is P, and 0xFFFFFFFF lies above P, so all fall outside 2..P-2.
    for (uint32_t bad : {0u, 1u, 9972u, 9973u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        std::vector<uint8_t> peer = U32(bad);
        EXPECT_EQ(SimpleDHKey::kBadPeerKey, legacy_key.GetSecretKeyWithPeerPublicKey(peer.data(), 4, out));
    }
    std::vector<uint8_t> wrap_p = U32(0xFFFFFFFB);
    std::vector<uint8_t> wrap_private = U32(0x01020304);
    SimpleDHKey wrapping;
    // Uses the same P, G 3 and private key as the wrapping modpow check above; with this peer key
    // the wrapped secret is 0, which is refused as kNoSecret.
    ASSERT_EQ(0, wrapping.InitWithPrivateKey(wrap_p.data(), 4, 3, wrap_private.data(), 4, true));
    std::vector<uint8_t> peer = U32(0x12345678);
    EXPECT_EQ(SimpleDHKey::kNoSecret, wrapping.GetSecretKeyWithPeerPublicKey(peer.data(), 4, out));
}

} // namespace

namespace {

// Whatever the draw, a legacy key's public part is one a peer accepts; the
// primes below 10000 where 2 has a small order make 1 and P-1 likely.
TEST(SimpleDHKeyTest, LegacyPublicKeysAreAlwaysInRange)
{
    // Small primes make a bad draw likely within 500 tries; 9973 matches the known-answer tests.
    for (uint32_t prime : {11u, 13u, 9973u, 8191u}) {
        SCOPED_TRACE(prime);
        std::vector<uint8_t> p = U32(prime);
        for (int i = 0; i < 500; ++i) {
            SimpleDHKey key;
            ASSERT_EQ(0, key.InitWithPeerInfo(p.data(), 4, 2, true));
            std::vector<uint8_t> pub = key.GetPublicKey();
            // Rebuilds the public key from its four big-endian bytes; ASSERT ends the test at the
            // first value out of range.
            uint32_t value = (static_cast<uint32_t>(pub[0]) << 24) | (pub[1] << 16) | (pub[2] << 8) | pub[3];
            ASSERT_GE(value, 2u);
            ASSERT_LE(value, prime - 2);
        }
    }
}

} // namespace
