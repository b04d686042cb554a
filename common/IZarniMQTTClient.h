#pragma once

#include <map>
#include <string>
#include <vector>

#include "ZarniResult.h"

// Connection state of an MQTT client.
enum eZarniMQTTState {
    E_MQTT_NONE = 0,
    E_MQTT_CONNECTING = 1,
    E_MQTT_CONNECTED = 2,
    E_MQTT_DISCONNECTING = 3,
    E_MQTT_DISCONNECTED = 4,
    E_MQTT_CONNECT_FAILURE = 5,
    E_MQTT_CONNECT_LOST = 6,
};

// Events an MQTT client reports to its callback and to the core API's hook.
enum eZarniMQTTEvent {
    ZARNI_MQTT_EVENT_CONNECTING = 0,
    ZARNI_MQTT_EVENT_CONNECTED = 1,
    ZARNI_MQTT_EVENT_CONNECT_FAILURE = 2,
    ZARNI_MQTT_EVENT_CONNECT_LOST = 3,
    ZARNI_MQTT_EVENT_DISCONNECTED = 4,
    ZARNI_MQTT_EVENT_SUBSCRIBED = 5,
    ZARNI_MQTT_EVENT_SUBSCRIBE_FAILURE = 6,
    ZARNI_MQTT_EVENT_UNSUBSCRIBED = 9,
    ZARNI_MQTT_EVENT_UNSUBSCRIBE_FAILURE = 10,
    ZARNI_MQTT_EVENT_MESSAGE_ARRIVED = 16,
};

// A message as a receiver gets it; the pointers are valid only during the
// call, so a receiver copies what it keeps. The topic is not NUL-terminated
// when it holds a NUL byte.
struct ZarniCore_MQTTMessageArrived {
    const char* topicName;
    int topicLen;
    const void* payload;
    int payloadLen;
};

// A message as a sender fills it.
struct ZarniCore_MQTTMessagePublish {
    const char* topicName;
    int qos;
    const void* payload;
    unsigned int payloadLen;
    int retained;
};

// Receiver of a client's events (the gateway core).
class IZarniMQTTClientCallback {
public:
    virtual int OnInterfaceMQTTClientEvent(int event, void* p1, void* p2) = 0;
    // p1 is the ZarniCore_MQTTMessageArrived of event 16, else null.
    virtual int OnInterfaceMQTTEvent(int event, void* p1, void* p2) = 0;

protected:
    virtual ~IZarniMQTTClientCallback() = default;
};

// What the core API hands out for a client number.
class IZarniMQTTClient {
public:
    virtual int PublishTopic(const char* topic, int qos, const void* payload, int length) = 0;
    virtual int SubscribeTopic(const char* topic, int qos) = 0;
    virtual int SubscribeManyTopics(const std::map<std::string, int>& topics) = 0;
    // One QoS per topic, in the same order.
    virtual int SubscribeManyTopics_(const std::vector<const char*>& topics, const std::vector<int>& qos) = 0;
    virtual void SetMQTTClientCallback(IZarniMQTTClientCallback* callback) = 0;

protected:
    virtual ~IZarniMQTTClient() = default;
};
