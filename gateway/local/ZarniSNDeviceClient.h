#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IZarniLocalDevice.h"
#include "IZarniLocalDeviceCallback.h"
#include "IZarniLocalDeviceSide.h"
#include "MQTTSNPacket.h"
#include "ZarniMQTTSNClient.h"
#include "ZarniPairingInfo.h"
#include "ZarniPairingInfoTable.h"
#include "ZarniSNGatewayCache.h"

class WireReader;

// The gateway as a device to the apps on the local network: the apps play
// the MQTT-SN gateway and this client connects to each one (on its
// ADVERTISE in detected mode 5; on a CONNECTREQUEST, after answering its
// DEVICEDETECTED, in mode 6), keeps the connections alive and runs the
// device side of information, pairing, session handshake, datapoints,
// probe and tickets. Other topics go to the core, still encrypted.
//
// Memory stays bounded whatever arrives: one connection per address and
// port, at most kMaxConnections of them, a bounded number of topics each.
// A retired connection is kept (so that an app pointer the core was handed
// stays valid a while) among at most kMaxRetired others, and freed once no
// call holds it any more.
//
// Threads: datagrams arrive on the UDP receive thread, the keep-alive runs
// on the worker thread ("qhb-sndevice"). mutex_ guards the connection list,
// every connection's state, topics and session, and the pairing infos. No
// call into the core (IZarniLocalDeviceCallback) is made while it is held.
class ZarniSNDeviceClient : public IZarniLocalDevice, public IZarniLocalDeviceSide, public ZarniMQTTSNClient {
public:
    static constexpr int kMaxConnections = 128;
    static constexpr int kMaxRetired = 128;
    // Of each kind: the connection's and its session's own (fewer than 32),
    // and four for each sub-device session the app may hold.
    static constexpr int kMaxTopicsPerConnection = 32 + 4 * kLocalAppSubDeviceSessionsMax;
    static constexpr int kMaxPairingInfos = ZarniPairingInfoTable::kMaxPairingInfos;
    static constexpr uint16_t kKeepAliveSeconds = 30;
    static constexpr int64_t kPingIntervalMs = 30000;
    static constexpr int64_t kDeadMs = 75000;
    static constexpr int64_t kConnectTimeoutMs = 10000;
    static constexpr int kDetectedModeAdvertise = 5;
    static constexpr int kDetectedModeDiscovery = 6;

    struct Identity {
        std::string product_id;
        std::string mac_hex;
        int device_id = 0;
        int device_type = 0;
        int firmware_version = 0;
    };

    explicit ZarniSNDeviceClient(XUdpServer* server);
    ~ZarniSNDeviceClient() override;

    void SetIdentity(const Identity& identity);
    void SetGatewayModeAndSlaverMark(uint8_t mode, uint8_t slave_mark);
    void SetDeviceDetectedMode(int mode) { detected_mode_ = mode; }
    int GetDeviceDetectedMode() const { return detected_mode_; }
    void SetPTPBrokerPort(int port) { ptp_port_ = port; }
    int GetPTPBrokerPort() const { return ptp_port_; }
    void SetPairingOnOff(int on) { pairing_on_ = on; }
    int GetPairingOnOff() const { return pairing_on_; }
    // Whether the 4-byte key agreement of today's apps is accepted.
    void SetLegacyKeys(bool allowed) { legacy_keys_ = allowed; }
    // The times of the keep-alive, for tests that cannot wait 75 s.
    void SetKeepAliveTimes(int64_t ping_ms, int64_t dead_ms, int64_t connect_timeout_ms);

    // 0; -101 for a signature that is not 16 bytes; a full table gives up
    // its oldest entry.
    int AddPairingInfo(uint16_t id, const uint8_t* signature, int length);
    int DelPairingInfo(uint16_t id);
    bool FindPairingInfo(uint16_t id, ZarniPairingInfo* out = nullptr);
    void ResetPairingInfo();
    int GetPairingInfoCount();
    // A new pairing id and signature, stored by the core: 0, -1 when no id
    // is left, -2 when pairing is off or the core refused.
    int QueryNewPairingInfo(ZarniPairingInfo** out);

    const std::string& GetMQTTSNClientID();
    // 0 when the connect went out; -127 for an app already connected.
    int ConnectGateway(uint8_t gateway_id, const std::string& address, uint16_t port);

    // IZarniLocalDevice
    void SetLocalDeviceCallback(IZarniLocalDeviceCallback* callback) override { callback_ = callback; }
    IZarniLocalApp* FindLocalAppBySessionID(const char* session_id, int length) override;
    int GetLocalAppCount() override;
    int GetRetiredCount();
    IZarniLocalApp* GetLocalAppByIndex(unsigned index) override;
    // The same, held: the core keeps them beyond the call that found them.
    std::shared_ptr<IZarniLocalApp> FindLocalAppShared(const std::string& session_id);
    std::vector<std::shared_ptr<IZarniLocalApp>> GetLocalAppsShared();

    // IZarniLocalDeviceSide
    int LocalDeviceStart() override;
    int LocalDeviceStop() override;
    int PublishSessionTopic(const char* topic_template, int qos, const void* data, int length) override;

    std::string toString() const;

protected:
    void ClientLoop() override;
    void OnRecvPacket(int msg_type, unsigned char* data, int length, sockaddr_in* from, int from_length) override;
    void OnRecvZarniPacket(int packet_type, unsigned char* payload, int payload_length, sockaddr_in* from,
                           int from_length) override;
    void OnSNClientStopped() override;

private:
    friend class ZarniSNGatewayCache;
    using CachePtr = std::shared_ptr<ZarniSNGatewayCache>;

    // A PUBLISH taken apart under the lock, handled without it.
    struct Received {
        CachePtr cache;
        std::string topic;
        eLocalTopicType type = E_LOCAL_TOPIC_OTHER;
        std::vector<uint8_t> raw;
        int payload_type = 0;
        std::vector<uint8_t> payload;
        bool to_core = false;
        bool decoded = false;
    };

    CachePtr FindLocked(const std::string& address, uint16_t port);
    void OnConnack(const CachePtr& cache, const uint8_t* data, int length);
    void OnSuback(const CachePtr& cache, const uint8_t* data, int length, bool suback);
    void OnPublish(const CachePtr& cache, const uint8_t* data, int length, const std::string& address, uint16_t port);
    void OnPingresp(const CachePtr& cache);
    bool TakeApart(const CachePtr& cache, const MQTTSNPublish& publish, Received& received);
    void Dispatch(Received& received);

    void OnInfoGet(Received& r);
    void OnPairingHandshake(Received& r);
    void OnPairing(Received& r);
    void OnSessionHandshake(Received& r);
    void OnDataPointSet(Received& r);
    void OnDataPointGet(Received& r, bool probe);
    void OnTicketGet(Received& r);

    // Publishes a device topic of this device's client id or the
    // connection's current session.
    int Publish(const CachePtr& cache, eLocalTopicType type, const std::vector<uint8_t>& data, bool given_key = false,
                const uint8_t* key = nullptr);
    void PrepareInfoTopicsLocked(ZarniSNGatewayCache& cache);
    void PrepareHandshakeTopicsLocked(ZarniSNGatewayCache& cache);
    void PreparePairingTopicsLocked(ZarniSNGatewayCache& cache);
    void PrepareSessionTopicsLocked(ZarniSNGatewayCache& cache, int device_base, int device_count, int gateway_base,
                                    int gateway_count);
    void Retire(std::vector<CachePtr>& retired, size_t index, const char* why);
    void Report(const CachePtr& cache, int event, int code);
    void ReportSessionState(const CachePtr& cache, int state);
    std::string ClientIdLocked();

    std::mutex mutex_;
    std::vector<CachePtr> live_;
    std::vector<CachePtr> retired_;
    ZarniPairingInfoTable pairings_;
    std::string client_id_;
    Identity identity_;
    uint8_t gateway_mode_ = 0;
    uint8_t slave_mark_ = 0;
    std::atomic<int> detected_mode_{kDetectedModeAdvertise};
    std::atomic<int> ptp_port_{23883};
    std::atomic<int> pairing_on_{1};
    std::atomic<bool> legacy_keys_{true};
    std::atomic<IZarniLocalDeviceCallback*> callback_{nullptr};
    int64_t ping_interval_ms_ = kPingIntervalMs;
    int64_t dead_ms_ = kDeadMs;
    int64_t connect_timeout_ms_ = kConnectTimeoutMs;
};
