#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IZarniLocalApp;
class ZarniPairingInfo;
struct ZarniCore_DeviceTicket;

// What the local device side reports, with the app's gateway id, address
// and port.
struct ZarniLocalDeviceEvent {
    int event = 0;
    int code = 0;
    uint8_t gateway_id = 0;
    std::string address;
    uint16_t port = 0;
    std::string session_id;
};

// The core as the local device side calls it: the app operations, then the
// device's own hooks (pairing ids and records, tickets, datapoints). Every
// call comes on the UDP receive thread or the local side's worker thread,
// never under a lock of the local side, so the core may call back into it.
class IZarniLocalDeviceCallback {
public:
    enum LocalDeviceEvent {
        kEventRefused = 3,
        kEventConnected = 10,
        kEventDisconnected = 11,
        kEventKeepAlive = 12,
    };
    enum SessionState {
        kSessionHandshakeStarted = 1,
        kSessionHandshakeFailed = 2,
        kSessionOpened = 3,
        kSessionClosed = 5,
    };
    enum PairIdEvent {
        kPairIdLast = 0,
        kPairIdNext = 1,
        kPairIdCommit = 2,
    };
    static constexpr int kPairEventNewInfo = 3;

    virtual void OnInterfaceLocalDeviceEvent(const ZarniLocalDeviceEvent& event) = 0;
    virtual void OnInterfaceLocalAppConnect(IZarniLocalApp* app) = 0;
    virtual void OnInterfaceLocalAppDisconnect(IZarniLocalApp* app, int code) = 0;
    virtual void OnInterfaceLocalAppSessionOpen(IZarniLocalApp* app) = 0;
    virtual void OnInterfaceLocalAppSessionClose(IZarniLocalApp* app, int code) = 0;
    virtual void OnInterfaceTopicRegister(IZarniLocalApp* app, const char* topic, int topic_id) = 0;
    virtual void OnInterfaceTopicPublish(IZarniLocalApp* app, const char* topic, int topic_id) = 0;
    // A message on a topic the local side does not handle itself, still
    // encrypted.
    virtual void OnInterfaceRecvMessage(IZarniLocalApp* app, const char* topic, const unsigned char* data,
                                        int length) = 0;

    // 0: the last pairing id; 1: the next one, or -1 when none is left;
    // 2: commit it (0, or -3 when it could not be stored).
    virtual int OnLocalGetPairIdEvent(int event) = 0;
    // 3: a new pairing info was made, to be stored.
    virtual int OnLocalPairEvent(int event, const ZarniPairingInfo& info) = 0;
    // The device's ticket work (a new ticket, or a ticket checked).
    virtual int OnLocalTicketEvent(int event, ZarniCore_DeviceTicket& record) = 0;
    // A datapoint set from an app: the bytes after message id and sequence
    // (the flags byte, then a name and datapoints as the flags say). 0 when
    // taken.
    virtual int OnLocalDataPointSet(const unsigned char* data, int length) = 0;
    // The device's datapoints for a read (all when indexes is empty); 0 or
    // a negative code.
    virtual int OnLocalDataPointGet(const std::vector<int>& indexes, std::vector<unsigned char>& out) = 0;
    // The device's cloud id now (it comes with the activation); a negative
    // value keeps the one the identity was set with.
    virtual int GetLocalDeviceCloudID() { return -1; }

protected:
    virtual ~IZarniLocalDeviceCallback() = default;
};
