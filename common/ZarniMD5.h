#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <openssl/evp.h>

// Streaming MD5 (RFC 1321) for bodies that arrive in pieces. Every call
// returns 0, or -1 when the digest could not be computed.
class ZarniMD5 {
public:
    static constexpr size_t kDigestSize = 16;

    ZarniMD5();
    ZarniMD5(const ZarniMD5&) = delete;
    ZarniMD5& operator=(const ZarniMD5&) = delete;

    // Starts a new digest; the constructor already did.
    int Init();
    int Update(const void* data, size_t length);
    // The 16 digest bytes; Init() is needed before the object is used again.
    int Final(unsigned char* digest);
    // The digest as 32 upper-case hexadecimal digits.
    int FinalHex(std::string& hex);

    // The digest of one piece of data (empty data is allowed).
    static int Digest(const void* data, size_t length, unsigned char* digest);

private:
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
    bool ready_ = false;
};
