/*
 * Implements the AES-128 calls on OpenSSL EVP. Every operation goes through RunCipher, which
 * builds a fresh context for each call and reports any EVP failure as -3. Single blocks use ECB
 * without padding. The CBC buffer calls share one process-wide key and chaining IV in ChainState,
 * updated under its mutex, so a call may leave out either one and go on from the previous call.
 * AES128Encrypt and AES128Decrypt instead take an explicit key and the fixed ivs, encrypting with
 * EVP padding and decrypting without it.
 */
#include "ZarniAES.h"

#include <cstring>
#include <memory>
#include <mutex>

#include <openssl/evp.h>

const unsigned char ZarniAES::ivs[kBlockSize] = {'Z', 'a', 'r', 'n', 'i', 'H', 'u', 'b',
                                                 'L', 'o', 'c', 'a', 'l', 'I', 'V', '1'};

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// One pass of EVP over the data; the output count, or -3.
int RunCipher(const EVP_CIPHER* cipher, bool encrypt, bool padding, const unsigned char* key, const unsigned char* iv,
              const unsigned char* input, int length, unsigned char* output)
{
    // The unique_ptr frees the context on every return path, the -3 exits included.
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex(context.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), padding ? 1 : 0) != 1) {
        return -3;
    }
    int written = 0;
    int last = 0;
    // With padding off, EVP_CipherFinal_ex fails on a length that is not a whole number of blocks,
    // so such input yields -3.
    if (EVP_CipherUpdate(context.get(), output, &written, input, length) != 1 ||
        EVP_CipherFinal_ex(context.get(), output + written, &last) != 1) {
        return -3;
    }
    return written + last;
}

// The key and chaining value that calls without a key or IV go on with.
struct ChainState {
    std::mutex lock;
    unsigned char key[ZarniAES::kBlockSize] = {};
    unsigned char iv[ZarniAES::kBlockSize] = {};
    bool has_key = false;
    bool has_iv = false;
};

ChainState& Chain()
{
    // A function-local static is built once, on first use, even when several threads arrive at the
    // same time.
    static ChainState state;
    return state;
}

int RunBlock(bool encrypt, const unsigned char* input, const unsigned char* key, unsigned char* output)
{
    if (!input || !key || !output) {
        return -1;
    }
    // ECB takes no IV; with padding off, exactly 16 bytes of output means success.
    int written = RunCipher(EVP_aes_128_ecb(), encrypt, false, key, nullptr, input, ZarniAES::kBlockSize, output);
    return written == ZarniAES::kBlockSize ? 0 : -3;
}

} // namespace

int ZarniAES::AES128_ECB_encrypt(const unsigned char* input, const unsigned char* key, unsigned char* output)
{
    return RunBlock(true, input, key, output);
}

int ZarniAES::AES128_ECB_decrypt(const unsigned char* input, const unsigned char* key, unsigned char* output)
{
    return RunBlock(false, input, key, output);
}

int ZarniAES::CBCBuffer(bool encrypt, unsigned char* output, const unsigned char* input, int length,
                        const unsigned char* key, const unsigned char* iv)
{
    if (length < 0 || (length > 0 && (!output || !input))) {
        return -1;
    }
    ChainState& chain = Chain();
    std::lock_guard<std::mutex> guard(chain.lock);
    // The key and IV are stored before the check below, so a call that supplies only one of them
    // still keeps it for later calls, even when it returns -1.
    if (key) {
        memcpy(chain.key, key, kBlockSize);
        chain.has_key = true;
    }
    if (iv) {
        memcpy(chain.iv, iv, kBlockSize);
        chain.has_iv = true;
    }
    if (!chain.has_key || !chain.has_iv) {
        return -1;
    }
    // Only whole blocks are processed: length 37 gives 32 and leaves the last 5 bytes untouched.
    // Any length under 16 returns 0 and leaves the chain unchanged.
    int whole = length - length % kBlockSize;
    if (whole == 0) {
        return 0;
    }
    // The chain goes on from the last ciphertext block, which decryption in
    // place is about to overwrite.
    unsigned char next_iv[kBlockSize];
    if (!encrypt) {
        memcpy(next_iv, input + whole - kBlockSize, kBlockSize);
    }
    int written = RunCipher(EVP_aes_128_cbc(), encrypt, false, chain.key, chain.iv, input, whole, output);
    if (written != whole) {
        return -3;
    }
    if (encrypt) {
        memcpy(next_iv, output + whole - kBlockSize, kBlockSize);
    }
    // The chain moves on only after a successful pass; after -3, the next call reuses the same IV.
    memcpy(chain.iv, next_iv, kBlockSize);
    return whole;
}

int ZarniAES::AES128_CBC_encrypt_buffer(unsigned char* output, const unsigned char* input, int length,
                                        const unsigned char* key, const unsigned char* iv)
{
    return CBCBuffer(true, output, input, length, key, iv);
}

int ZarniAES::AES128_CBC_decrypt_buffer(unsigned char* output, const unsigned char* input, int length,
                                        const unsigned char* key, const unsigned char* iv)
{
    return CBCBuffer(false, output, input, length, key, iv);
}

int ZarniAES::AES128_CBC_encrypt_buffer_auto(unsigned char* output, unsigned char* input, int length, int capacity,
                                             const unsigned char* key, const unsigned char* iv)
{
    if (length < 0 || length > capacity || (length > 0 && !input)) {
        return -1;
    }
    // Pads up to the next multiple of 16: length 20 needs 12 bytes of value 12 and a capacity of
    // at least 32, while length 32 needs no padding.
    int pad = length % kBlockSize == 0 ? 0 : kBlockSize - length % kBlockSize;
    if (capacity - length < pad) {
        return -2;
    }
    // The padding is written into the caller's input itself, just past length.
    memset(input + length, pad, static_cast<size_t>(pad));
    return CBCBuffer(true, output, input, length + pad, key, iv);
}

int ZarniAES::AES128GetEncryptBufLen(int length)
{
    // The bound keeps the product within int: the largest accepted length, INT32_MAX - 16, gives
    // 2147483632.
    if (length < 0 || length > INT32_MAX - kBlockSize) {
        return -1;
    }
    // Always adds a block: 20 gives 32, 32 gives 48 and 0 gives 16.
    return (length / kBlockSize + 1) * kBlockSize;
}

int ZarniAES::AES128Encrypt(const unsigned char* input, int length, const unsigned char* key, unsigned char* output,
                            int capacity, int& output_length)
{
    // Zeroed first, so every failure reports no output.
    output_length = 0;
    int padded = AES128GetEncryptBufLen(length);
    if (padded < 0 || !key || !output || (length > 0 && !input)) {
        return -1;
    }
    if (capacity < padded) {
        return -2;
    }
    // With length 0 and a null input, EVP still gets a valid pointer; the output is then one block
    // of padding.
    static const unsigned char kNothing = 0;
    int written = RunCipher(EVP_aes_128_cbc(), true, true, key, ivs, input ? input : &kNothing, length, output);
    if (written != padded) {
        return -3;
    }
    output_length = padded;
    return padded;
}

int ZarniAES::AES128Decrypt(const unsigned char* input, int length, const unsigned char* key, unsigned char* output,
                            int capacity, int& output_length)
{
    output_length = 0;
    // Ciphertext must be whole blocks. With padding off, the output is exactly as long as the
    // input.
    if (length <= 0 || length % kBlockSize != 0 || !input || !key || !output) {
        return -1;
    }
    if (capacity < length) {
        return -2;
    }
    int written = RunCipher(EVP_aes_128_cbc(), false, false, key, ivs, input, length, output);
    if (written != length) {
        return -3;
    }
    output_length = length;
    return length;
}
