/*
 * Computes MD5 through OpenSSL's EVP digest interface, with ready_ recording whether the context
 * can take more data. Update and Final refuse work after a failed step or after Final has run,
 * until Init restarts the digest.
 */
#include "ZarniMD5.h"

#include <algorithm>
#include <cstdio>

ZarniMD5::ZarniMD5() : context_(EVP_MD_CTX_new()) { Init(); }

int ZarniMD5::Init()
{
    ready_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) == 1;
    return ready_ ? 0 : -1;
}

int ZarniMD5::Update(const void* data, size_t length)
{
    if (!ready_ || (length > 0 && !data)) {
        return -1;
    }
    if (length > 0 && EVP_DigestUpdate(context_.get(), data, length) != 1) {
        ready_ = false;
        return -1;
    }
    return 0;
}

int ZarniMD5::Final(unsigned char* digest)
{
    if (!ready_ || !digest) {
        return -1;
    }
    // Cleared before finishing, so a failed finish also requires Init.
    ready_ = false;
    unsigned int length = 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    if (EVP_DigestFinal_ex(context_.get(), out, &length) != 1 || length != kDigestSize) {
        return -1;
    }
    std::copy(out, out + kDigestSize, digest);
    return 0;
}

int ZarniMD5::FinalHex(std::string& hex)
{
    unsigned char digest[kDigestSize];
    if (Final(digest) < 0) {
        return -1;
    }
    char text[2 * kDigestSize + 1];
    for (size_t i = 0; i < kDigestSize; ++i) {
        // Each call writes two digits and a terminator; the last terminator lands in text's final
        // byte, which assign leaves out.
        snprintf(text + 2 * i, 3, "%02X", digest[i]);
    }
    hex.assign(text, 2 * kDigestSize);
    return 0;
}

int ZarniMD5::Digest(const void* data, size_t length, unsigned char* digest)
{
    ZarniMD5 md5;
    if (md5.Update(data, length) < 0) {
        return -1;
    }
    return md5.Final(digest);
}
