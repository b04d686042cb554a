#pragma once

#include <cstdint>

// AES-128 (FIPS-197) for the local encrypted sessions: ECB on one block and
// CBC over buffers. Results: a byte count, or -1 for a bad argument, -2 when
// the caller's buffer is too small, -3 when the cipher failed. Safe from any
// thread: the key and chain that the CBC buffer calls share are guarded.
class ZarniAES {
public:
    static constexpr int kBlockSize = 16;
    // The initialisation vector that every party of the local encrypted
    // sessions shares.
    static const unsigned char ivs[kBlockSize];

    // One 16-byte block; 0 or a negative code.
    static int AES128_ECB_encrypt(const unsigned char* input, const unsigned char* key, unsigned char* output);
    static int AES128_ECB_decrypt(const unsigned char* input, const unsigned char* key, unsigned char* output);

    // CBC over the whole 16-byte blocks of the input; bytes past the last
    // whole block are neither read nor written. A null key reuses the last
    // key given; a null IV continues the chain of the previous call (its last
    // ciphertext block). Returns the number of bytes processed.
    static int AES128_CBC_encrypt_buffer(unsigned char* output, const unsigned char* input, int length,
                                         const unsigned char* key, const unsigned char* iv);
    // Pads the input in place to a whole block (n bytes of value n, none when
    // the length is already a multiple of 16), then encrypts as above. Input
    // and output must both hold capacity bytes. Returns the padded length.
    static int AES128_CBC_encrypt_buffer_auto(unsigned char* output, unsigned char* input, int length, int capacity,
                                              const unsigned char* key, const unsigned char* iv);
    static int AES128_CBC_decrypt_buffer(unsigned char* output, const unsigned char* input, int length,
                                         const unsigned char* key, const unsigned char* iv);

    // Pads always (a whole extra block when the length is a multiple of 16)
    // and encrypts in CBC with ivs. Returns the padded length, also set in
    // output_length.
    static int AES128Encrypt(const unsigned char* input, int length, const unsigned char* key, unsigned char* output,
                             int capacity, int& output_length);
    // The length must be a multiple of 16; the padding stays in place for the
    // caller. Returns the length, also set in output_length.
    static int AES128Decrypt(const unsigned char* input, int length, const unsigned char* key, unsigned char* output,
                             int capacity, int& output_length);
    // The padded length of AES128Encrypt: the room its output needs.
    static int AES128GetEncryptBufLen(int length);

private:
    static int CBCBuffer(bool encrypt, unsigned char* output, const unsigned char* input, int length,
                         const unsigned char* key, const unsigned char* iv);
};
