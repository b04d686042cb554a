#pragma once

#include <cstdint>
#include <string>

// A pairing credential: the pairing id and its 16-byte signature, from
// which the signature key (the signature's MD5) of a session handshake
// follows.
class ZarniPairingInfo {
public:
    static constexpr int kSignatureLength = 16;

    ZarniPairingInfo(uint16_t id, const uint8_t* signature, int length);

    // 16 bytes from the system's random source, owing nothing to ids, the
    // clock or another signature; false when the source failed.
    static bool NewSignature(uint8_t signature[kSignatureLength]);

    uint16_t GetPairingID() const { return id_; }
    const uint8_t* GetPairingSignature(unsigned short& length) const
    {
        length = kSignatureLength;
        return signature_;
    }
    // Exactly 16 bytes; -1 otherwise.
    int SetPairingSignature(const uint8_t* signature, int length);
    bool PairingSignatureCompare(const uint8_t* signature, int length) const;
    // "A1 B2 ..." in upper case.
    std::string GetPairingSignatureHex() const;
    // MD5 of the 16 signature bytes.
    void GetSignatureKey(uint8_t key[16]) const;
    std::string toString() const;

private:
    uint16_t id_;
    uint8_t signature_[kSignatureLength] = {};
};
