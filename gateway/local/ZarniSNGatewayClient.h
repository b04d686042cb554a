#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IPTPOAppNotifyCallback.h"
#include "IZarniSNGatewayClientCallback.h"
#include "MQTTSNPacket.h"
#include "ZarniMQTTSNClient.h"
#include "ZarniSNClientCache.h"

class PTPManager;
class WireReader;

// The hub as the MQTT-SN gateway of the local network: it advertises (or
// probes with discovery packets), accepts devices' connections, assigns
// topic ids, asks each device for its information and runs the app side of
// pairing, session handshake and tickets, with the strong key agreement. A
// version-6 device's pre-assigned handshake ids are mapped, and the session
// handshake names the topic ranges of that version. When a device says it
// is a master gateway, advertising stops and the PTPO plug-ins are asked to
// switch over to the master's broker.
//
// Memory stays bounded: one connection per address and port (a new
// CONNECT replaces the old) and at most kMaxClients of them.
//
// Threads: datagrams on the UDP receive thread, keep-alive and advertising
// on the worker thread ("qhb-sngateway"), the local operations and the PTPO
// callbacks on their callers' threads. mutex_ guards the device list and
// every device's state; no callback or plug-in call is made under it.
class ZarniSNGatewayClient : public IPTPOAppNotifyCallback, public ZarniMQTTSNClient {
public:
    static constexpr int kMaxClients = 128;
    static constexpr uint16_t kAdvertiseDuration = 30;
    static constexpr int kAdvertiseEvery = 21;
    static constexpr uint16_t kDefaultMasterPort = 10000;
    // The topic ranges named in a session handshake.
    static constexpr uint16_t kDeviceTopicBase = 60000;
    static constexpr uint16_t kDeviceTopicCount = 12;
    static constexpr uint16_t kGatewayTopicBase = 60100;
    static constexpr uint16_t kGatewayTopicCount = 7;

    explicit ZarniSNGatewayClient(XUdpServer* server);
    ~ZarniSNGatewayClient() override;

    void SetCallback(IZarniSNGatewayClientCallback* callback) { callback_ = callback; }
    void StartAppAdvertise();
    void StopAppAdvertise();
    bool IsAdvertising() const { return advertising_; }
    void SetDetectedMode(int mode) { detected_mode_ = mode; }
    int GetDetectedMode() const { return detected_mode_; }
    void SetGatewayPID(const char* product_id);
    // Where advertisements and probes go.
    void SetMasterPort(uint16_t port) { master_port_ = port; }
    void SetPTPmanager(void* manager);
    uint8_t GetGatewayId() const { return gateway_id_; }

    // -117 without the UDP service; -126 for an unknown client id; -119
    // when the device has not subscribed the topic; -125 when a session
    // exists; else 0.
    int LocalPair(const std::string& client_id);
    int LocalOpenSession(const std::string& client_id, const ZarniPairingInfo& info);
    int LocalDeviceDisconnect(const std::string& client_id, uint8_t reason);
    int LocalGetTicket(const std::string& client_id);
    int LocalGetDeviceInfo(const std::string& client_id);
    int CallPTPOSwitch(const std::string& client_id, const std::string& product_id, const std::string& mac_text,
                       const std::string& ip, int port);

    int GetClientCount();
    bool HasClient(const std::string& client_id);

    // IPTPOAppNotifyCallback
    void OnPTPONotifyRemove(const std::string& owner_client, const std::string& ptp_id) override;
    void OnPTPONotifyOptResult(const std::string& owner_client, const std::string& ptp_id, const std::string& msg_id,
                               int code) override;

    std::string toString() const;

protected:
    void ClientLoop() override;
    void OnRecvPacket(int msg_type, unsigned char* data, int length, sockaddr_in* from, int from_length) override;
    void OnRecvZarniPacket(int packet_type, unsigned char* payload, int payload_length, sockaddr_in* from,
                           int from_length) override;
    void OnSNClientStopped() override;

private:
    using CachePtr = std::shared_ptr<ZarniSNClientCache>;
    // Callbacks gathered under the lock and made after it.
    struct After;

    CachePtr FindByClientIdLocked(const std::string& client_id);
    CachePtr FindBySocketLocked(const sockaddr_in& from);
    uint16_t GenTopicIdLocked();
    uint16_t GenPacketIdLocked();
    int SendLocked(const ZarniSNClientCache& cache, const std::vector<uint8_t>& datagram);
    // Frames, encrypts (session key, or the given key) and publishes on a
    // topic the device subscribed.
    int PublishLocked(ZarniSNClientCache& cache, eLocalTopicType type, const std::string& id,
                      const std::vector<uint8_t>& data, const uint8_t* key = nullptr);
    int Lookup(const std::string& client_id, CachePtr& cache);

    void OnConnect(const uint8_t* data, int length, const sockaddr_in& from);
    void OnPingreq(const uint8_t* data, int length, const sockaddr_in& from);
    void OnSubscribe(const uint8_t* data, int length, const sockaddr_in& from, bool subscribe);
    void OnPublish(const uint8_t* data, int length, const sockaddr_in& from);
    void OnDeviceInfo(ZarniSNClientCache& cache, WireReader& reader, After& after);
    void OnPairingHandshakeResult(ZarniSNClientCache& cache, WireReader& reader, After& after);
    void OnPairingResult(ZarniSNClientCache& cache, WireReader& reader, After& after);
    void OnSessionHandshakeResult(ZarniSNClientCache& cache, WireReader& reader, After& after);
    void OnTicketResult(ZarniSNClientCache& cache, WireReader& reader, After& after);
    void MapHandshakeTopicsLocked(ZarniSNClientCache& cache);
    void Advertise();

    std::mutex mutex_;
    std::vector<CachePtr> clients_;
    const uint8_t gateway_id_;
    std::atomic<bool> advertising_{false};
    int advertise_counter_ = 0;
    std::atomic<int> detected_mode_{5};
    std::string wanted_pid_;
    std::atomic<uint16_t> master_port_{kDefaultMasterPort};
    uint16_t topic_id_counter_ = 0;
    uint16_t packet_id_counter_ = 0;
    std::atomic<PTPManager*> ptp_{nullptr};
    std::atomic<IZarniSNGatewayClientCallback*> callback_{nullptr};
};
