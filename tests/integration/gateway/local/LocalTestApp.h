#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MQTTSNCodec.h"
#include "ZarniMQTTSNSession.h"
#include "ZarniPairingInfo.h"

// An app on the loopback address as the device side meets it: it plays the
// MQTT-SN gateway, answers SUBSCRIBE and REGISTER with topic ids of its own
// and records what it is sent. One socket, used from the test's thread.
class LocalTestApp {
public:
    explicit LocalTestApp(unsigned short gateway_port);
    ~LocalTestApp();
    LocalTestApp(const LocalTestApp&) = delete;
    LocalTestApp& operator=(const LocalTestApp&) = delete;

    unsigned short Port() const { return port_; }
    void Send(const std::vector<uint8_t>& datagram);
    // The next datagram, or empty after timeout_ms.
    std::vector<uint8_t> Receive(int timeout_ms = 5000);
    // The next datagram of that MQTT-SN type, answering SUBSCRIBE and
    // REGISTER on the way; empty when none came.
    std::vector<uint8_t> ReceiveType(int type, int timeout_ms = 5000);
    // True when nothing of that type comes within timeout_ms.
    bool NothingOfType(int type, int timeout_ms);

    void Advertise(uint8_t gateway_id);
    // Answers the PINGREQs (and SUBSCRIBEs, REGISTERs) that arrive within
    // timeout_ms; how many pings were answered.
    int ServePings(int timeout_ms);
    // Waits for the CONNECT and accepts it; its client id.
    std::string AcceptConnect();
    // Answers SUBSCRIBE and REGISTER until the topic is known both ways or
    // the time runs out.
    bool WaitForTopic(const std::string& name, bool subscribed, int timeout_ms = 5000);

    // A PUBLISH on a topic the device subscribed (or on a given id).
    void Publish(const std::string& topic, const std::vector<uint8_t>& data, int qos = 1);
    void PublishOnId(uint16_t topic_id, const std::vector<uint8_t>& data, int qos, uint8_t id_type = 0);
    // The data of the next PUBLISH on that topic name.
    std::vector<uint8_t> ReceivePublish(const std::string& topic, int timeout_ms = 5000);

    // The app's side of the local protocol (version 6, pre-assigned ids).
    // Advertises, accepts the CONNECT and agrees the information topics;
    // the client id, which must be the expected one.
    std::string Connect(const std::string& expected_id);
    // The information exchange; the answer's payload.
    std::vector<uint8_t> AskInfoV6(const std::string& id);
    // A pairing handshake with a new key of that form; the answer's payload.
    std::vector<uint8_t> PairingHandshake(const std::string& id, ZarniMQTTSNSession& pairing, SimpleDHKey::Form form);
    // Pairing handshake and pairing; the pairing id and signature.
    ZarniPairingInfo Pair(const std::string& id, SimpleDHKey::Form form, uint8_t* result = nullptr);
    // The session handshake with device topics from 100 and gateway topics
    // from 200; the app's session, or null with the result code set.
    std::unique_ptr<ZarniMQTTSNSession> OpenSession(const std::string& id, const ZarniPairingInfo& info,
                                                    SimpleDHKey::Form form, uint8_t* result = nullptr);

    // Device type and firmware version of the last pairing answer.
    int last_pair_device_type = -1;
    int last_pair_firmware = -1;

    std::map<std::string, uint16_t> subscribed;
    std::map<std::string, uint16_t> registered;
    // PUBLISHes on other topics met while waiting, by topic id.
    std::vector<MQTTSNPublish> other_publishes;

private:
    // Answers SUBSCRIBE and REGISTER; true when the datagram was one.
    bool Answer(const std::vector<uint8_t>& datagram);
    std::string TopicOfId(uint16_t topic_id) const;

    int fd_ = -1;
    unsigned short port_ = 0;
    sockaddr_in gateway_{};
    // Ids it hands out itself start above the ranges it names in advance in
    // a session handshake (100.., 200..), as an app must keep the two apart.
    uint16_t next_topic_id_ = 1000;
    uint16_t next_msg_id_ = 1;
};
