#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZarniMQTTClient.h"

// Creates, numbers, finds and destroys the MQTT clients that the core API
// hands out by number. The cloud layer builds its own kinds of client with a
// number from GenZarniClientID and hands them over with AddZarniMQTTClient.
class ZarniMQTTClientManager {
public:
    static constexpr int kFirstClientNumber = 1001;
    static constexpr int kLastClientNumber = 65535;
    static constexpr int kDestroyWaitMs = 3000;
    static constexpr int kNotFound = 4;

    static ZarniMQTTClientManager* GetInstance();
    static ZarniMQTTClientManager* GetInstanceOnly();
    static void FreeInstance();

    ZarniMQTTClientManager() = default;
    ~ZarniMQTTClientManager();
    ZarniMQTTClientManager(const ZarniMQTTClientManager&) = delete;
    ZarniMQTTClientManager& operator=(const ZarniMQTTClientManager&) = delete;

    // The next number after the last one given, 1001 after 65535; numbers
    // still held by a client are passed over.
    int GenZarniClientID();
    // Takes the client; its number, or -101 for a null client.
    int AddZarniMQTTClient(std::unique_ptr<ZarniMQTTClient> client);
    // A plain client without queue; its number.
    int ZarniCore_QueryZarniMQTTClient(const std::string& address, const std::string& client_id,
                                       const std::string& user_name, const std::string& password);
    // Null when absent. The client stays valid until it is destroyed.
    ZarniMQTTClient* GetZarniMQTTClient(int client_number);
    // 0, or 4 when absent.
    int ZarniCore_QueryZarniMQTTClientInterface(int client_number, IZarniMQTTClient** out);
    // Disconnects (waiting at most kDestroyWaitMs), uninitialises and deletes
    // the client; 0, or 4 when absent.
    int ZarniCore_DestroyZarniMQTTClient(int client_number);
    // Stops every client, waits for their disconnection within one bounded
    // time, and deletes them.
    void Clear();
    int GetClientCount();

private:
    bool IsNumberInUse(int client_number) const;

    std::mutex mutex_;
    std::vector<std::unique_ptr<ZarniMQTTClient>> clients_;
    int last_number_ = kFirstClientNumber - 1;
};
