/*
 * Keeps one process-wide manager behind a mutex-guarded owning pointer, and inside it a
 * mutex-guarded list of owned clients found by number. Numbers come from a counter that cycles
 * through 1001..65535 and passes over those still held. Destroy and Clear take clients out of the
 * list under the lock, then disconnect and delete them outside it, so lookups from other threads
 * are not held up by the waits.
 */
#include "ZarniMQTTClientManager.h"

#include <algorithm>
#include <chrono>

#include "XLog.h"

namespace {

// Guards only the creation, lookup and release of the single instance, not the manager's own list,
// which mutex_ guards.
std::mutex g_instance_mutex;
std::unique_ptr<ZarniMQTTClientManager> g_instance;

} // namespace

// Creates the manager on the first call; later calls return the same pointer until FreeInstance
// runs.
ZarniMQTTClientManager* ZarniMQTTClientManager::GetInstance()
{
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    if (!g_instance) {
        g_instance = std::make_unique<ZarniMQTTClientManager>();
    }
    return g_instance.get();
}

// Never creates: null before the first GetInstance and after FreeInstance.
ZarniMQTTClientManager* ZarniMQTTClientManager::GetInstanceOnly()
{
    std::lock_guard<std::mutex> guard(g_instance_mutex);
    return g_instance.get();
}

void ZarniMQTTClientManager::FreeInstance()
{
    std::unique_ptr<ZarniMQTTClientManager> instance;
    {
        std::lock_guard<std::mutex> guard(g_instance_mutex);
        // The instance is only moved out under the lock; it is destroyed when the local pointer
        // leaves scope, after the lock is gone, so the destructor's Clear and its disconnection
        // waits do not block GetInstance or GetInstanceOnly.
        instance = std::move(g_instance);
    }
}

ZarniMQTTClientManager::~ZarniMQTTClientManager() { Clear(); }

// Callers must already hold mutex_; a linear scan over all clients.
bool ZarniMQTTClientManager::IsNumberInUse(int client_number) const
{
    return std::any_of(clients_.begin(), clients_.end(),
                       [client_number](const auto& client) { return client->GetZarniClientID() == client_number; });
}

int ZarniMQTTClientManager::GenZarniClientID()
{
    std::lock_guard<std::mutex> guard(mutex_);
    // 65535 - 1001 + 1 = 64535, so one call tries each number at most once; if every number is
    // held, the loop ends and the last number tried is returned.
    const int span = kLastClientNumber - kFirstClientNumber + 1;
    for (int tries = 0; tries < span; ++tries) {
        // Wraps at the top: after 65535 comes 1001. Starting from 1000, the first number given is
        // 1001.
        last_number_ = last_number_ + 1 > kLastClientNumber ? kFirstClientNumber : last_number_ + 1;
        if (!IsNumberInUse(last_number_)) {
            break;
        }
    }
    return last_number_;
}

int ZarniMQTTClientManager::AddZarniMQTTClient(std::unique_ptr<ZarniMQTTClient> client)
{
    if (!client) {
        return ZARNI_ERR_BAD_ARGUMENT;
    }
    // Read before the client is moved into the list.
    int number = client->GetZarniClientID();
    std::lock_guard<std::mutex> guard(mutex_);
    clients_.push_back(std::move(client));
    return number;
}

int ZarniMQTTClientManager::ZarniCore_QueryZarniMQTTClient(const std::string& address, const std::string& client_id,
                                                            const std::string& user_name, const std::string& password)
{
    int number = GenZarniClientID();
    return AddZarniMQTTClient(
        std::make_unique<ZarniMQTTClient>(number, address, client_id, user_name, password, 0));
}

ZarniMQTTClient* ZarniMQTTClientManager::GetZarniMQTTClient(int client_number)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::find_if(clients_.begin(), clients_.end(),
                           [client_number](const auto& client) { return client->GetZarniClientID() == client_number; });
    return it == clients_.end() ? nullptr : it->get();
}

int ZarniMQTTClientManager::ZarniCore_QueryZarniMQTTClientInterface(int client_number, IZarniMQTTClient** out)
{
    ZarniMQTTClient* client = GetZarniMQTTClient(client_number);
    // A null out only skips the store; the status is still returned. The pointer given stays owned
    // by the manager.
    if (out) {
        *out = client;
    }
    return client ? 0 : kNotFound;
}

int ZarniMQTTClientManager::ZarniCore_DestroyZarniMQTTClient(int client_number)
{
    std::unique_ptr<ZarniMQTTClient> client;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = std::find_if(clients_.begin(), clients_.end(), [client_number](const auto& entry) {
            return entry->GetZarniClientID() == client_number;
        });
        if (it == clients_.end()) {
            return kNotFound;
        }
        // Taken out under the lock so no later lookup finds it; the disconnection then runs
        // unlocked, for up to kDestroyWaitMs.
        client = std::move(*it);
        clients_.erase(it);
    }
    // Only an accepted disconnect request (0) is waited for; otherwise teardown follows at once.
    // The client is deleted when the local pointer leaves scope.
    if (client->MQTTDisconnect() == 0) {
        client->WaitForDisconnect(kDestroyWaitMs);
    }
    client->ClientUninitialize();
    return 0;
}

void ZarniMQTTClientManager::Clear()
{
    XLOG_DEBUG("MQTT Client Manager Clear ...1");
    std::vector<std::unique_ptr<ZarniMQTTClient>> clients;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        clients.swap(clients_);
    }
    std::vector<bool> waiting;
    for (const auto& client : clients) {
        XLOG_DEBUG("MQTT Client Manager Clear ...1...%d", client->GetZarniClientID());
        // waiting[i] records whether client i's StopClient returned 0; only those clients are
        // waited on below.
        waiting.push_back(client->StopClient() == 0);
    }
    XLOG_DEBUG("MQTT Client Manager Clear ...2");
    // One deadline for all: the disconnections run side by side.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ZarniMQTTClient::kMaxDisconnectWaitMs);
    for (size_t i = 0; i < clients.size(); ++i) {
        if (!waiting[i]) {
            continue;
        }
        // With a 1000 ms budget, if the first wait uses 800 ms the next gets 200 ms; once the
        // deadline has passed, left is negative and each remaining wait gets 1 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        clients[i]->WaitForDisconnect(std::max<int>(1, static_cast<int>(left.count())));
    }
    // Clients are deleted only after every wait has ended.
    clients.clear();
    XLOG_DEBUG("MQTT Client Manager Clear ...3");
}

int ZarniMQTTClientManager::GetClientCount()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(clients_.size());
}
