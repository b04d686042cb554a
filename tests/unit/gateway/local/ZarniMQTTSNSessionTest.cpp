/*
 * Checks ZarniMQTTSNSession ids and key agreement, the frames built per topic by
 * ZarniMQTTSNTopicEncrypt and ZarniMQTTSNTopicDecrypt, and ZarniPairingInfo signatures. A frame is
 * a two-byte type, a two-byte length and the data. Session topics seal the frame with AES-128
 * under the session's agreed key or a given one, plain device topics send it in clear, and other
 * topics send the data alone. Agreement is InitSimpleDHKey on one side, then
 * InitSimpleDHKeyForPeer on the other with p, g and the public key, then SetSimpleDHPeerPublicKey
 * back on the first side.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "LogCapture.h"
#include "ZarniMQTTSNSession.h"
#include "ZarniMQTTSNTopicFrame.h"
#include "ZarniAES.h"
#include "ZarniPairingInfo.h"

namespace {

const std::string kId = "0123456789abcdef";
const uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::string Topic(const char* suffix) { return "$zarni/device/" + kId + suffix; }

// Two sessions that went through the agreement with each other.
void Agree(ZarniMQTTSNSession& starter, ZarniMQTTSNSession& answerer, SimpleDHKey::Form form)
{
    // ASSERT_EQ inside a void helper returns only from the helper, so the calling test goes on
    // after a failed agreement.
    ASSERT_EQ(0, starter.InitSimpleDHKey(form));
    auto p = starter.GetSimpleDHPParam();
    auto pub = starter.GetSimpleDHPublicKey();
    // The last argument true lets the answerer accept the legacy form; with false a legacy offer
    // returns kLegacyRefused, as the failure test shows.
    ASSERT_EQ(0, answerer.InitSimpleDHKeyForPeer(p.data(), static_cast<int>(p.size()), starter.GetSimpleDHGParam(),
                                                 pub.data(), static_cast<int>(pub.size()), true));
    auto answer = answerer.GetSimpleDHPublicKey();
    ASSERT_EQ(0, starter.SetSimpleDHPeerPublicKey(answer.data(), static_cast<int>(answer.size())));
}

TEST(ZarniMQTTSNSessionTest, IdsAreRandomAndCompareExactly)
{
    ZarniMQTTSNSession a(E_SESSION_COMMUNICATION);
    ZarniMQTTSNSession b(E_SESSION_COMMUNICATION);
    EXPECT_NE(a.GetSessionIDHex(), b.GetSessionIDHex());
    EXPECT_EQ(16u, a.GetSessionIDHex().size());
    // IsSession needs the full eight-byte id; a match on seven bytes is not enough.
    EXPECT_TRUE(a.IsSession(a.GetSessionID(), 8));
    EXPECT_FALSE(a.IsSession(a.GetSessionID(), 7));
    const uint8_t id[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    ZarniMQTTSNSession fixed(E_SESSION_PAIRING, id);
    EXPECT_EQ(kId, fixed.GetSessionIDHex());
    EXPECT_TRUE(fixed.IsEqualToSessionIDHex(kId));
    EXPECT_EQ(-1, fixed.SetSessionID(id, 9));
    // A shorter id is taken and zero-filled to eight bytes, while nine bytes are refused with -1.
    EXPECT_EQ(0, fixed.SetSessionID(id, 2));
    EXPECT_EQ("0123000000000000", fixed.GetSessionIDHex());
    // Before any agreement g reads 2 and there is no secret, so the MD5 call returns 0.
    EXPECT_EQ(2, fixed.GetSimpleDHGParam());
    uint8_t key[16];
    EXPECT_EQ(0, fixed.GetSimpleDHSecretKeyMD5(key));
}

TEST(ZarniMQTTSNSessionTest, BothFormsAgreeOnOneKey)
{
    for (SimpleDHKey::Form form : {SimpleDHKey::kStrong, SimpleDHKey::kLegacy}) {
        SCOPED_TRACE(form);
        ZarniMQTTSNSession app(E_SESSION_COMMUNICATION);
        ZarniMQTTSNSession device(E_SESSION_COMMUNICATION);
        Agree(app, device, form);
        uint8_t k1[16];
        uint8_t k2[16];
        // A return of 1 means a key was written, and both sides must hold the same 16 bytes.
        ASSERT_EQ(1, app.GetSimpleDHSecretKeyMD5(k1));
        ASSERT_EQ(1, device.GetSimpleDHSecretKeyMD5(k2));
        EXPECT_EQ(Hex(k1, 16), Hex(k2, 16));
        // The answerer takes its form from the starter's offer.
        EXPECT_EQ(form, device.GetKeyForm());
    }
}

TEST(ZarniMQTTSNSessionTest, AFailedAgreementLeavesNoKey)
{
    ZarniMQTTSNSession app(E_SESSION_COMMUNICATION);
    ASSERT_EQ(0, app.InitSimpleDHKey(SimpleDHKey::kLegacy));
    auto p = app.GetSimpleDHPParam();
    const uint8_t bad_peer[4] = {0, 0, 0, 1};
    ZarniMQTTSNSession device(E_SESSION_COMMUNICATION);
    // A peer public key of value 1 is refused, and the device is left with no key.
    EXPECT_NE(0, device.InitSimpleDHKeyForPeer(p.data(), 4, 2, bad_peer, 4, true));
    uint8_t key[16];
    EXPECT_EQ(0, device.GetSimpleDHSecretKeyMD5(key));
    EXPECT_FALSE(device.HasKey());
    // Legacy refused by the setting.
    auto pub = app.GetSimpleDHPublicKey();
    EXPECT_EQ(SimpleDHKey::kLegacyRefused, device.InitSimpleDHKeyForPeer(p.data(), 4, 2, pub.data(), 4, false));
    EXPECT_FALSE(device.HasKey());
    // Nothing is sent, in clear or otherwise, on a session topic without a
    // key.
    LogCapture log;
    const uint8_t data[2] = {1, 2};
    ZarniMQTTSNTopicEncrypt sealed(&device, Topic("/ticket/get").c_str(), data, 2, false, nullptr);
    // A session topic with no key produces an empty payload rather than a clear one.
    EXPECT_EQ(0, sealed.PayloadLen());
    EXPECT_TRUE(log.Saw("Can't encrypt topic payload for none session."));
}

TEST(ZarniMQTTSNSessionTest, FramesAreEncryptedByTheirTopic)
{
    const uint8_t data[2] = {'a', 'b'};
    // Known answer: type 16, length 2, "ab", padded, AES-128-CBC with the
    // shared IV under key 00..0f.
    ZarniMQTTSNTopicEncrypt given(nullptr, Topic("/ticket/get").c_str(), data, 2, true, kKey);
    // The six-byte frame 0010 0002 6162 is padded to one 16-byte block.
    EXPECT_EQ("439b13a0274a15680d5c2fdbd23a9617", Hex(given.Payload(), given.PayloadLen()));
    ZarniMQTTSNTopicDecrypt opened(nullptr, Topic("/ticket/get").c_str(), given.Payload(), given.PayloadLen(), true, kKey);
    EXPECT_EQ(16, opened.GetPayloadType());
    EXPECT_EQ("6162", Hex(opened.Payload(), opened.PayloadLen()));

    // Plain device topics carry the frame in clear; other topics the data
    // alone.
    ZarniMQTTSNTopicEncrypt plain(nullptr, Topic("/info/get/result").c_str(), data, 2, false, nullptr);
    // Type 0002 and length 0002 come before the two data bytes.
    EXPECT_EQ("000200026162", Hex(plain.Payload(), plain.PayloadLen()));
    ZarniMQTTSNTopicEncrypt other(nullptr, "$zarni/gateway/x/event", data, 2, false, nullptr);
    EXPECT_EQ("6162", Hex(other.Payload(), other.PayloadLen()));

    // A session topic takes the session's key on both sides.
    ZarniMQTTSNSession app(E_SESSION_COMMUNICATION);
    ZarniMQTTSNSession device(E_SESSION_COMMUNICATION);
    Agree(app, device, SimpleDHKey::kStrong);
    ZarniMQTTSNTopicEncrypt request(&app, Topic("/ticket/get").c_str(), data, 2, false, nullptr);
    // Six frame bytes pad to one 16-byte block under the agreed key.
    ASSERT_EQ(16, request.PayloadLen());
    ZarniMQTTSNTopicDecrypt received(&device, Topic("/ticket/get").c_str(), request.Payload(), request.PayloadLen(),
                                     false, nullptr);
    EXPECT_EQ(16, received.GetPayloadType());
    EXPECT_EQ("6162", Hex(received.Payload(), received.PayloadLen()));
}

// Lengths inside a frame are checked against what is left of it.
TEST(ZarniMQTTSNSessionTest, FramesThatLieAboutTheirLengthGiveNoPayload)
{
    LogCapture log;
    struct Case {
        const char* name;
        std::string hex;
        int expected_length;
    };
    // Bytes after the stated length are ignored; a length running past the end, a zero length or a
    // cut header gives an empty payload.
    const Case cases[] = {
        {"exact", "000100026162", 2},
        {"padding after the payload", "0001000261620303", 2},
        {"length past the end", "000100036162", 0},
        {"length zero", "00010000", 0},
        {"header cut", "000100", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = FromHex(c.hex);
        ZarniMQTTSNTopicDecrypt plain(nullptr, Topic("/info/get").c_str(), bytes.data(), static_cast<int>(bytes.size()),
                                      false, nullptr);
        EXPECT_EQ(c.expected_length, plain.PayloadLen());
        // The same frame under a key.
        std::vector<uint8_t> sealed(64);
        int written = 0;
        // Sealing the same bytes runs the same length checks after decryption.
        ASSERT_GT(ZarniAES::AES128Encrypt(bytes.data(), static_cast<int>(bytes.size()), kKey, sealed.data(), 64, written), 0);
        ZarniMQTTSNTopicDecrypt opened(nullptr, Topic("/probe").c_str(), sealed.data(), written, true, kKey);
        EXPECT_EQ(c.expected_length, opened.PayloadLen());
    }
    // Ciphertext that is no whole number of blocks.
    const uint8_t ragged[17] = {};
    ZarniMQTTSNTopicDecrypt opened(nullptr, Topic("/probe").c_str(), ragged, 17, true, kKey);
    EXPECT_EQ(0, opened.PayloadLen());
}

TEST(ZarniPairingInfoTest, SignaturesAreRandomAndPrintedAsSpec)
{
    uint8_t a[16];
    uint8_t b[16];
    ASSERT_TRUE(ZarniPairingInfo::NewSignature(a));
    ASSERT_TRUE(ZarniPairingInfo::NewSignature(b));
    // Each NewSignature call fills 16 random bytes, so two calls differ.
    EXPECT_NE(Hex(a, 16), Hex(b, 16));
    const uint8_t fixed[16] = {0xA1, 0xB2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFF};
    ZarniPairingInfo info(7, fixed, 16);
    EXPECT_EQ("A1 B2 00 01 02 03 04 05 06 07 08 09 0A 0B 0C FF", info.GetPairingSignatureHex());
    // The text goes to the log, where the signature is a secret.
    EXPECT_EQ("Pairing info Id: 7(Signature: A1***(47))", info.toString());
    EXPECT_TRUE(info.PairingSignatureCompare(fixed, 16));
    // Signatures are exactly 16 bytes: 15 bytes fail to compare and SetPairingSignature refuses
    // them with -1.
    EXPECT_FALSE(info.PairingSignatureCompare(fixed, 15));
    EXPECT_EQ(-1, info.SetPairingSignature(fixed, 15));
}

} // namespace
