/*
 * Exercises the AES-128 helpers in ZarniCore_Utils against known single-block and CBC results,
 * then checks the padding wrappers, their buffer-size error codes and use from several threads.
 * Raw ECB and CBC calls are tested first. Then come AES128_CBC_encrypt_buffer_auto, which pads in
 * place, and the AES128Encrypt/AES128Decrypt pair, which always pads and uses the shared
 * ZarniCore_Utils::ivs. Some tests depend on the CBC functions keeping chain state between calls:
 * a call with a null key and IV carries on from where the previous call ended.
 */
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "ZarniCore_Utils.h"

namespace {

const Bytes kFipsKey = FromHex("000102030405060708090a0b0c0d0e0f");

TEST(AesTest, Fips197BlockBothWays)
{
    Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    unsigned char out[16];
    ASSERT_EQ(0, ZarniCore_Utils::AES128_ECB_encrypt(plain.data(), kFipsKey.data(), out));
    EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", Hex(out, 16));
    unsigned char back[16];
    ASSERT_EQ(0, ZarniCore_Utils::AES128_ECB_decrypt(out, kFipsKey.data(), back));
    EXPECT_EQ(plain, Bytes(back, back + 16));
    EXPECT_EQ(-1, ZarniCore_Utils::AES128_ECB_encrypt(plain.data(), nullptr, out));
}

// NIST SP 800-38A, F.2.1 CBC-AES128.Encrypt, first two blocks.
const Bytes kCbcKey = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kCbcIv = FromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kCbcPlain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
const std::string kCbcCipher = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2";

TEST(AesTest, CbcMatchesNistVector)
{
    unsigned char out[32];
    // The CBC functions return the number of bytes processed, here 32 for two whole blocks;
    // decrypting with the same key and IV must give back the plaintext exactly.
    ASSERT_EQ(32, ZarniCore_Utils::AES128_CBC_encrypt_buffer(out, kCbcPlain.data(), 32, kCbcKey.data(), kCbcIv.data()));
    EXPECT_EQ(kCbcCipher, Hex(out, 32));
    unsigned char back[32];
    ASSERT_EQ(32, ZarniCore_Utils::AES128_CBC_decrypt_buffer(back, out, 32, kCbcKey.data(), kCbcIv.data()));
    EXPECT_EQ(kCbcPlain, Bytes(back, back + 32));
}

// Encrypting the first block with key and IV, then the second with both null, must give the same
// 32 bytes as a single call. So the helper keeps the key schedule and the last ciphertext block
// between calls; decryption is checked the same way.
TEST(AesTest, NullKeyAndIvGoOnWithTheChain)
{
    unsigned char out[32];
    ASSERT_EQ(16, ZarniCore_Utils::AES128_CBC_encrypt_buffer(out, kCbcPlain.data(), 16, kCbcKey.data(), kCbcIv.data()));
    ASSERT_EQ(16, ZarniCore_Utils::AES128_CBC_encrypt_buffer(out + 16, kCbcPlain.data() + 16, 16, nullptr, nullptr));
    EXPECT_EQ(kCbcCipher, Hex(out, 32));

    Bytes cipher = FromHex(kCbcCipher);
    unsigned char back[32];
    ASSERT_EQ(16, ZarniCore_Utils::AES128_CBC_decrypt_buffer(back, cipher.data(), 16, kCbcKey.data(), kCbcIv.data()));
    ASSERT_EQ(16, ZarniCore_Utils::AES128_CBC_decrypt_buffer(back + 16, cipher.data() + 16, 16, nullptr, nullptr));
    EXPECT_EQ(kCbcPlain, Bytes(back, back + 32));
}

// Of 20 input bytes only the first whole block is encrypted and 16 is returned; bytes 16..19 of
// out must keep their 0xCC fill, so the 4-byte tail is neither padded nor copied.
TEST(AesTest, CbcLeavesBytesPastTheLastBlock)
{
    unsigned char out[20];
    memset(out, 0xCC, sizeof(out));
    Bytes plain(20, 0x11);
    ASSERT_EQ(16, ZarniCore_Utils::AES128_CBC_encrypt_buffer(out, plain.data(), 20, kCbcKey.data(), kCbcIv.data()));
    for (int i = 16; i < 20; ++i) {
        EXPECT_EQ(0xCC, out[i]);
    }
}

TEST(AesTest, DecryptInPlace)
{
    // Input and output are the same buffer; CBC decryption can only succeed here if each
    // ciphertext block is kept as the next chaining value before it is overwritten.
    Bytes data = FromHex(kCbcCipher);
    ASSERT_EQ(32,
              ZarniCore_Utils::AES128_CBC_decrypt_buffer(data.data(), data.data(), 32, kCbcKey.data(), kCbcIv.data()));
    EXPECT_EQ(kCbcPlain, data);
}

class AesPaddingTest : public ::testing::TestWithParam<int> {};

TEST_P(AesPaddingTest, AutoPadsToWholeBlocksInPlace)
{
    const int length = GetParam();
    // Rounds up to a multiple of 16 but leaves an exact multiple alone: 0 -> 0, 15 -> 16, 16 ->
    // 16, 17 -> 32.
    const int padded = length % 16 == 0 ? length : (length / 16 + 1) * 16;
    Bytes input(64, 0);
    for (int i = 0; i < length; ++i) {
        input[i] = static_cast<unsigned char>(i + 1);
    }
    Bytes output(64, 0);
    // 64 is the capacity of input. The auto variant writes its padding into the input buffer
    // itself, and each pad byte holds the pad count: length 17 gives 15 bytes of value 15.
    ASSERT_EQ(padded, ZarniCore_Utils::AES128_CBC_encrypt_buffer_auto(output.data(), input.data(), length, 64,
                                                                      kCbcKey.data(), kCbcIv.data()));
    for (int i = length; i < padded; ++i) {
        EXPECT_EQ(padded - length, input[i]);
    }
    Bytes back(64, 0);
    ASSERT_EQ(padded, ZarniCore_Utils::AES128_CBC_decrypt_buffer(back.data(), output.data(), padded, kCbcKey.data(),
                                                                 kCbcIv.data()));
    // Compares against input including the pad bytes written in place, because plain CBC
    // decryption does not strip them.
    EXPECT_EQ(Bytes(input.begin(), input.begin() + padded), Bytes(back.begin(), back.begin() + padded));
}

TEST_P(AesPaddingTest, EncryptAlwaysPadsAndDecryptRestores)
{
    const int length = GetParam();
    // Unlike the auto variant this always pads, and an exact multiple gets a whole extra block: 0
    // -> 16, 15 -> 16, 16 -> 32, 17 -> 32. AES128GetEncryptBufLen must agree.
    const int padded = (length / 16 + 1) * 16;
    EXPECT_EQ(padded, ZarniCore_Utils::AES128GetEncryptBufLen(length));
    Bytes plain(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        plain[i] = static_cast<unsigned char>(0xF0 ^ i);
    }
    Bytes cipher(static_cast<size_t>(padded));
    int cipher_length = 0;
    ASSERT_EQ(padded, ZarniCore_Utils::AES128Encrypt(plain.data(), length, kFipsKey.data(), cipher.data(), padded,
                                                     cipher_length));
    EXPECT_EQ(padded, cipher_length);

    Bytes back(static_cast<size_t>(padded));
    int back_length = 0;
    // Returns the padded length and reports it in back_length; the pad bytes are left in place,
    // not removed.
    ASSERT_EQ(padded,
              ZarniCore_Utils::AES128Decrypt(cipher.data(), padded, kFipsKey.data(), back.data(), padded, back_length));
    EXPECT_EQ(padded, back_length);
    EXPECT_EQ(plain, Bytes(back.begin(), back.begin() + length));
    for (int i = length; i < padded; ++i) {
        EXPECT_EQ(padded - length, back[i]); // the padding stays for the caller
    }
}

TEST_P(AesPaddingTest, TooSmallOutputIsNeverWritten)
{
    const int length = GetParam();
    // One byte short of the padded size gives -2 and resets out_length from 7 to 0. All of out
    // keeps its 0xCC fill, so the size check comes before any write.
    const int padded = (length / 16 + 1) * 16;
    Bytes plain(static_cast<size_t>(length), 0x42);
    Bytes out(static_cast<size_t>(padded), 0xCC);
    int out_length = 7;
    EXPECT_EQ(
        -2, ZarniCore_Utils::AES128Encrypt(plain.data(), length, kFipsKey.data(), out.data(), padded - 1, out_length));
    EXPECT_EQ(0, out_length);
    EXPECT_EQ(Bytes(static_cast<size_t>(padded), 0xCC), out);
}

INSTANTIATE_TEST_SUITE_P(Lengths, AesPaddingTest, ::testing::Values(0, 15, 16, 17));

TEST(AesTest, AutoPaddingNeedsRoom)
{
    Bytes input(17, 0x33);
    Bytes output(32, 0xCC);
    // A capacity of 17 for 17 bytes cannot hold the padded 32, so -2 comes back with both buffers
    // unchanged. A capacity of 16, below the data length itself, gives -1 instead.
    EXPECT_EQ(-2, ZarniCore_Utils::AES128_CBC_encrypt_buffer_auto(output.data(), input.data(), 17, 17, kCbcKey.data(),
                                                                  kCbcIv.data()));
    EXPECT_EQ(Bytes(17, 0x33), input);
    EXPECT_EQ(Bytes(32, 0xCC), output);
    EXPECT_EQ(-1, ZarniCore_Utils::AES128_CBC_encrypt_buffer_auto(output.data(), input.data(), 17, 16, kCbcKey.data(),
                                                                  kCbcIv.data()));
}

TEST(AesTest, DecryptRefusesPartialBlocksAndSmallOutput)
{
    Bytes cipher(32, 1);
    Bytes out(32);
    int out_length = 0;
    // A length that is not a multiple of 16 gives -1; an output capacity smaller than the input
    // gives -2.
    EXPECT_EQ(-1, ZarniCore_Utils::AES128Decrypt(cipher.data(), 31, kFipsKey.data(), out.data(), 32, out_length));
    EXPECT_EQ(-2, ZarniCore_Utils::AES128Decrypt(cipher.data(), 32, kFipsKey.data(), out.data(), 16, out_length));
}

TEST(AesTest, EncryptUsesTheSharedIv)
{
    Bytes plain(16, 0x10); // a whole block of padding follows
    Bytes out(32);
    int out_length = 0;
    ASSERT_EQ(32, ZarniCore_Utils::AES128Encrypt(plain.data(), 16, kFipsKey.data(), out.data(), 32, out_length));
    Bytes expected(32);
    Bytes padded(32, 0x10);
    // Encrypting that buffer with the raw CBC function and ZarniCore_Utils::ivs must equal
    // AES128Encrypt's output, so that shared array is the IV it uses.
    ASSERT_EQ(32, ZarniCore_Utils::AES128_CBC_encrypt_buffer(expected.data(), padded.data(), 32, kFipsKey.data(),
                                                             ZarniCore_Utils::ivs));
    EXPECT_EQ(expected, out);
}

// Four threads each encrypt with their own key and IV 300 times and compare with their first
// result. A result that changes would mean another thread's key or chain state leaked in.
TEST(AesTest, ConcurrentCallsKeepTheirOwnKeys)
{
    auto worker = [](unsigned char seed, bool* ok) {
        Bytes key(16, seed);
        Bytes iv(16, static_cast<unsigned char>(seed + 1));
        Bytes plain(64, static_cast<unsigned char>(seed + 2));
        Bytes reference(64);
        ZarniCore_Utils::AES128_CBC_encrypt_buffer(reference.data(), plain.data(), 64, key.data(), iv.data());
        // Stops at the first mismatch; each thread writes only its own flag in ok, and the flags
        // are read after join.
        for (int i = 0; i < 300 && *ok; ++i) {
            Bytes out(64);
            ZarniCore_Utils::AES128_CBC_encrypt_buffer(out.data(), plain.data(), 64, key.data(), iv.data());
            *ok = out == reference;
        }
    };
    bool ok[4] = {true, true, true, true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(worker, static_cast<unsigned char>(t * 10), &ok[t]);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (bool each : ok) {
        EXPECT_TRUE(each);
    }
}

} // namespace
