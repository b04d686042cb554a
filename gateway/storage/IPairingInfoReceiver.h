#pragma once

// Takes the stored pairing records back at start-up; the gateway core
// implements it and hands them to the local device client.
class IPairingInfoReceiver {
public:
    virtual ~IPairingInfoReceiver() = default;
    virtual int AddPairingInfo(unsigned short pairing_id, const unsigned char* signature, unsigned short length) = 0;
};
