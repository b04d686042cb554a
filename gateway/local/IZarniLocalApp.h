#pragma once

#include <cstdint>
#include <string>

// One app as the core sees it.
struct ZarniCore_LocalApp {
    uint8_t gateway_id = 0;
    std::string address;
    uint16_t port = 0;
    uint8_t protocol_version = 5;
    // 1 when the app's session uses pre-assigned gateway topic ids, which
    // the local side has then subscribed and registered itself.
    uint8_t fixed_topics = 0;
};

struct ZarniCore_LocalSession {
    int session_id_length = 0;
    const uint8_t* session_id = nullptr;
};

// How many sub-device sessions one app session may hold: each takes four
// subscribed and four registered topics on the app's connection.
constexpr int kLocalAppSubDeviceSessionsMax = 64;

// One app connected to the gateway's local device side. A pointer handed to
// the core is valid for the duration of the call it comes with; to reach the
// app later the core looks it up again by its session id.
class IZarniLocalApp {
public:
    virtual void GetLocalAppInfo(ZarniCore_LocalApp& info) = 0;
    // 0, or -126 without a session. The id stays valid until the next call
    // on this app.
    virtual int GetLocalAppSessionInfo(ZarniCore_LocalSession& session) = 0;
    // Writes the 16-byte session key and answers a positive number; 0 when
    // no key was agreed; -126 without a session.
    virtual int GetLocalAppSessionSecretKeyMD5(unsigned char* key16) = 0;
    // Not supported: -105.
    virtual int DisconnectLocalApp(int reason) = 0;
    virtual int PublishTopic(const char* topic, int qos, const char* data, unsigned length, bool encrypt,
                             const unsigned char* key16) = 0;
    // Topics taken while a session is open go when it closes. Each: 0, or
    // negative when refused (-147 when the connection's table is full).
    virtual int SubscribeTopic(const char* topic, int qos) = 0;
    virtual int RegisterTopic(const char* topic) = 0;
    virtual int RegisterFixedTopic(const char* topic, unsigned short topic_id) = 0;
    virtual int SubscribeFixedTopic(const char* topic, int qos, unsigned short topic_id) = 0;

protected:
    virtual ~IZarniLocalApp() = default;
};
