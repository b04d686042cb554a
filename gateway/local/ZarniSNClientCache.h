#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZarniLocalTopic.h"
#include "ZarniMQTTSNSession.h"
#include "ZarniPairingInfo.h"

// One device connected to the gateway side: its address, keep-alive, the
// topics it subscribed (the gateway publishes on them) and registered (it
// publishes on them), what its information said, its pairing and session.
//
// Not thread-safe: used under the gateway client's lock.
class ZarniSNClientCache {
public:
    static constexpr int kMaxTopics = 64;
    // The local topics are well under 100 bytes; a longer name is refused,
    // so that a device holds at most 2 x 64 x 255 bytes of names.
    static constexpr size_t kMaxTopicName = 255;

    ZarniSNClientCache(std::string client_id, const sockaddr_in& from, uint16_t keep_alive_seconds, int64_t now_ms);

    const std::string& GetClientID() const { return client_id_; }
    const std::string& GetAddress() const { return address_; }
    uint16_t GetPort() const { return port_; }
    const sockaddr_in& GetSockAddr() const { return to_; }
    bool IsFrom(const sockaddr_in& from) const;
    void Alive(int64_t now_ms) { last_seen_ms_ = now_ms; }
    bool IsDead(int64_t now_ms) const { return now_ms - last_seen_ms_ > keep_alive_seconds_ * 2000LL; }

    // Topics the device subscribed or registered; ids agreed in advance are
    // marked fixed (sent as predefined ids). 0 when there is no room or the
    // name is longer than kMaxTopicName.
    uint16_t AddSubscribed(const std::string& name, uint16_t topic_id, bool fixed);
    uint16_t AddRegistered(const std::string& name, uint16_t topic_id);
    // The subscribed topic's id, 0 when the device did not subscribe it.
    uint16_t SubscribedId(const std::string& name, bool* fixed = nullptr) const;
    // The name of a topic the device registered, empty when unknown.
    std::string RegisteredName(uint16_t topic_id) const;
    void DropTopicsOf(const std::string& session_hex);

    ZarniMQTTSNSession* GetCurrentSession() { return session_.get(); }
    void OpenSession(std::unique_ptr<ZarniMQTTSNSession> session);
    void CloseCurrentSession();

    void SetClientPairingInfo(const ZarniPairingInfo& info) { pairing_ = std::make_unique<ZarniPairingInfo>(info); }
    const ZarniPairingInfo* GetPairingInfo() const { return pairing_.get(); }

    void SetProtocolVersion(uint8_t version) { protocol_version_ = version; }
    uint8_t GetProtocolVersion() const { return protocol_version_; }
    void SetClientMAC(const std::vector<uint8_t>& mac) { mac_ = mac; }
    const std::vector<uint8_t>& GetClientMAC() const { return mac_; }
    void SetClientProductID(const std::string& product_id) { product_id_ = product_id; }
    const std::string& GetClientProductID() const { return product_id_; }
    void SetGatewayMode(uint8_t mode, uint8_t slave_mark, uint16_t ptp_port);
    int GetGatewayModeValue() const { return gateway_mode_ + 256 * slave_mark_; }
    uint16_t GetPTPBrokerPort() const { return ptp_port_; }
    // A master gateway: mode value 256 (or 258 when its information came).
    bool IsMasterGateWay() const { return GetGatewayModeValue() == 256 || GetGatewayModeValue() == 258; }
    void PTPOSwitchNote(bool switched) { ptpo_switched_ = switched; }
    bool IsPTPOSwitched() const { return ptpo_switched_; }
    std::string toString() const;

private:
    std::string client_id_;
    std::string address_;
    uint16_t port_;
    sockaddr_in to_{};
    uint16_t keep_alive_seconds_;
    int64_t last_seen_ms_;
    struct Topic {
        uint16_t id;
        bool fixed;
    };
    std::map<std::string, Topic> subscribed_;
    std::map<std::string, uint16_t> registered_;
    std::unique_ptr<ZarniMQTTSNSession> session_;
    std::unique_ptr<ZarniPairingInfo> pairing_;
    uint8_t protocol_version_ = 5;
    std::vector<uint8_t> mac_;
    std::string product_id_;
    uint8_t gateway_mode_ = 0;
    uint8_t slave_mark_ = 0;
    uint16_t ptp_port_ = 0;
    bool ptpo_switched_ = false;
};
