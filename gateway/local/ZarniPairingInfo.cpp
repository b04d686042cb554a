/*
 * Holds a pairing id and its 16-byte signature, and derives the signature key (MD5) from it for
 * session handshakes.
 */
#include "ZarniPairingInfo.h"

#include <cstring>

#include "XLog.h"
#include "ZarniCore_Utils.h"
#include "ZarniRandom.h"

ZarniPairingInfo::ZarniPairingInfo(uint16_t id, const uint8_t* signature, int length) : id_(id)
{
    // A signature that is not 16 bytes is refused, and the stored one stays all zeros.
    SetPairingSignature(signature, length);
}

bool ZarniPairingInfo::NewSignature(uint8_t signature[kSignatureLength])
{
    return ZarniRandom::GetRandomBytes(signature, kSignatureLength) == 0;
}

int ZarniPairingInfo::SetPairingSignature(const uint8_t* signature, int length)
{
    if (!signature || length != kSignatureLength) {
        return -1;
    }
    memcpy(signature_, signature, kSignatureLength);
    return 0;
}

bool ZarniPairingInfo::PairingSignatureCompare(const uint8_t* signature, int length) const
{
    // Only a full 16-byte match counts.
    return signature && length == kSignatureLength && memcmp(signature, signature_, kSignatureLength) == 0;
}

std::string ZarniPairingInfo::GetPairingSignatureHex() const
{
    return ZarniCore_Utils::GetBufHex(signature_, kSignatureLength, true, false);
}

void ZarniPairingInfo::GetSignatureKey(uint8_t key[16]) const
{
    ZarniCore_Utils::MD5Bytes(signature_, kSignatureLength, key);
}

std::string ZarniPairingInfo::toString() const
{
    // The signature hex is masked before it goes into text that may reach the log.
    return ZarniCore_Utils::string_format("Pairing info Id: %d(Signature: %s)", id_,
                                          XLog::MaskSecret(GetPairingSignatureHex()).c_str());
}
