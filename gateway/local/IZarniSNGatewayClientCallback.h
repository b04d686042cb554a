#pragma once

#include <cstdint>
#include <string>

class ZarniPairingInfo;

// What the gateway side of the local protocol reports about the devices
// connected to it. Calls come on the UDP receive thread or the gateway
// side's worker thread, never under its lock.
class IZarniSNGatewayClientCallback {
public:
    enum DeviceEvent {
        kDeviceConnected = 0,
        kDeviceAlive = 1,
        kDeviceInfo = 2,
    };
    enum PairingEvent {
        kPairingStarted = 1,
        kPairingHandshakeDone = 2,
        kPaired = 3,
        kPairingRefused = 4,
    };
    enum SessionState {
        kSessionHandshakeStarted = 1,
        kSessionHandshakeFailed = 2,
        kSessionOpened = 3,
    };

    // Event 1 with code -104: the device was dropped for missed keep-alives.
    virtual void OnSNDeviceEvent(int event, const std::string& client_id, int code) = 0;
    // info is set with event 3.
    virtual void OnSNPairingEvent(int event, const std::string& client_id, const ZarniPairingInfo* info) = 0;
    virtual void OnSNSessionState(int state, const std::string& client_id, const std::string& session_id) = 0;
    // result -1 with a ticket, -2 refused.
    virtual void OnSNTicketEvent(int result, const std::string& client_id, uint32_t ticket) = 0;

protected:
    virtual ~IZarniSNGatewayClientCallback() = default;
};
