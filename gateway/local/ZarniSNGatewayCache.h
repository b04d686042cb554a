#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IZarniLocalApp.h"
#include "ZarniMQTTSNSession.h"
#include "ZarniMQTTSNTopic.h"

class ZarniSNDeviceClient;

enum eZarniSNGatewayState {
    E_SN_GATEWAY_NEW = 0,
    E_SN_GATEWAY_CONNECTING = 1,
    E_SN_GATEWAY_CONNECTED = 2,
    E_SN_GATEWAY_REFUSED = 3,
    E_SN_GATEWAY_DISCONNECTED = 4,
};

// One app that the device side connected to (the app plays the MQTT-SN
// gateway): its state, its topics and its current session.
//
// Threads: the public IZarniLocalApp operations take the owner's lock; the
// members ending in Locked expect the caller to hold it. Owned through
// shared pointers: the owner drops a retired connection from its list and
// the connection goes once the last call that holds it returns.
class ZarniSNGatewayCache : public IZarniLocalApp {
public:
    ZarniSNGatewayCache(ZarniSNDeviceClient* owner, uint8_t gateway_id, std::string address, uint16_t port);
    ~ZarniSNGatewayCache() override;

    // IZarniLocalApp
    void GetLocalAppInfo(ZarniCore_LocalApp& info) override;
    int GetLocalAppSessionInfo(ZarniCore_LocalSession& session) override;
    int GetLocalAppSessionSecretKeyMD5(unsigned char* key16) override;
    int DisconnectLocalApp(int reason) override;
    int PublishTopic(const char* topic, int qos, const char* data, unsigned length, bool encrypt,
                     const unsigned char* key16) override;
    int SubscribeTopic(const char* topic, int qos) override;
    int RegisterTopic(const char* topic) override;
    int RegisterFixedTopic(const char* topic, unsigned short topic_id) override;
    int SubscribeFixedTopic(const char* topic, int qos, unsigned short topic_id) override;

    // Under the owner's lock.
    int PublishTopicLocked(const std::string& topic, int qos, const uint8_t* data, int length, bool given_key,
                           const uint8_t* key);
    int SubscribeTopicLocked(const std::string& topic, int qos);
    int RegisterTopicLocked(const std::string& topic);
    int SubscribeFixedTopicLocked(const std::string& topic, int qos, uint16_t topic_id);
    int RegisterFixedTopicLocked(const std::string& topic, uint16_t topic_id);
    // Sends again what timed out; gives up after three attempts.
    void TopicSubRegCheckLocked(int64_t now_ms);
    // The topic acknowledged by this message id, or null.
    ZarniMQTTSNTopic* OnRecvSUBACKLocked(uint16_t msg_id, uint16_t topic_id, uint8_t return_code);
    ZarniMQTTSNTopic* OnRecvREGACKLocked(uint16_t msg_id, uint16_t topic_id, uint8_t return_code);
    ZarniMQTTSNTopic* FindSubscribedByIdLocked(uint16_t topic_id);

    ZarniMQTTSNSession* GetCurrentSession() { return session_.get(); }
    // A new session first closes the current one. Closing drops the
    // topics taken for the session (its own, named after it, and those of
    // its sub-device sessions), whose pre-assigned ids the next session may
    // take again.
    void OpenSessionLocked(std::unique_ptr<ZarniMQTTSNSession> session);
    void CloseCurrentSessoin();
    bool IsEqualToSession(const uint8_t* bytes, int length) const;
    bool IsEqualToSessionHex(const std::string& hex) const;

    uint16_t NextPacketIdLocked();
    int SendLocked(const std::vector<uint8_t>& datagram);

    eZarniSNGatewayState GetState() const { return state_; }
    void SetState(eZarniSNGatewayState state) { state_ = state; }
    uint8_t GetGatewayId() const { return gateway_id_; }
    void SetGatewayId(uint8_t id) { gateway_id_ = id; }
    const std::string& GetAddress() const { return address_; }
    uint16_t GetPort() const { return port_; }
    uint8_t GetProtocolVersion() const { return protocol_version_; }
    void SetProtocolVersion(uint8_t version) { protocol_version_ = version; }
    void SetFixedTopics(bool fixed) { fixed_topics_ = fixed; }

    int64_t last_ping_sent_ms = 0;
    int64_t last_pong_ms = 0;
    int64_t connect_started_ms = 0;

    std::string Describe() const;

private:
    ZarniMQTTSNTopic* FindLocked(std::vector<std::unique_ptr<ZarniMQTTSNTopic>>& list, const std::string& name);
    // A new topic in the list, taken for the current session; null when the
    // list is full.
    ZarniMQTTSNTopic* AddLocked(std::vector<std::unique_ptr<ZarniMQTTSNTopic>>& list, const std::string& name,
                                uint16_t topic_id, int qos);
    int SendSubscribeLocked(ZarniMQTTSNTopic& topic);
    int SendRegisterLocked(ZarniMQTTSNTopic& topic);

    ZarniSNDeviceClient* owner_;
    uint8_t gateway_id_;
    std::string address_;
    uint16_t port_;
    sockaddr_in to_{};
    uint8_t protocol_version_ = 5;
    bool fixed_topics_ = false;
    eZarniSNGatewayState state_ = E_SN_GATEWAY_NEW;
    uint8_t packet_counter_ = 0;
    std::vector<std::unique_ptr<ZarniMQTTSNTopic>> subscribed_;
    std::vector<std::unique_ptr<ZarniMQTTSNTopic>> registered_;
    std::unique_ptr<ZarniMQTTSNSession> session_;
};
