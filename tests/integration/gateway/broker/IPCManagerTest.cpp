#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "IPCManager.h"
#include "MosquittoBroker.h"
#include "MqttTestPeer.h"
#include "Property.h"
#include "CapturedLog.h"
#include "SettingKeys.h"
#include "WaitUntil.h"
#include "ZarniIdentifiers.h"

namespace {

// A user of the shared connection, as the plug-in manager is: it
// subscribes its topics whenever the connection comes up.
class User : public IIPCClientCallback {
public:
    struct Message {
        std::string topic;
        std::string payload;
        bool terminated;
    };

    explicit User(std::string topic = "") : topic_(std::move(topic)) {}

    void Bind(IIPCClient* client, const char* name)
    {
        client_ = client;
        client->SetClientCallback(this);
        client->Initiate(name);
    }

    void OnIPCConnect() override
    {
        if (!topic_.empty()) {
            client_->SubscribeTopic(topic_.c_str(), 1);
        }
        connects_.fetch_add(1);
    }
    void OnIPCConnecting() override { connectings_.fetch_add(1); }
    void OnIPCDisconnect() override { disconnects_.fetch_add(1); }
    void OnIPCRecvMessage(const char* topic, const char* payload, int length) override
    {
        if (on_message_) {
            on_message_();
        }
        std::lock_guard<std::mutex> guard(mutex_);
        messages_.push_back(Message{topic, std::string(payload, static_cast<size_t>(length)), payload[length] == '\0'});
    }
    void OnIPCRelease() override {}

    std::vector<Message> Messages()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }
    size_t MessageCount() { return Messages().size(); }

    std::string topic_;
    IIPCClient* client_ = nullptr;
    std::function<void()> on_message_;
    std::atomic<int> connects_{0};
    std::atomic<int> connectings_{0};
    std::atomic<int> disconnects_{0};

private:
    std::mutex mutex_;
    std::vector<Message> messages_;
};

class IPCManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker_.Start());
        Property::GetInstance()->SetProperty(PropertyKey::kPtpIp, "127.0.0.1");
        Property::GetInstance()->SetProperty(PropertyKey::kPtpPort, broker_.port());
        CapturedLog::Clear();
    }
    void TearDown() override { IPCManager::FreeInstance(); }

    IPCManager* Manager()
    {
        IPCManager* manager = IPCManager::GetInstance();
        EXPECT_EQ(manager, IPCManager::GetInstance());
        return manager;
    }

    std::unique_ptr<MqttTestPeer> Peer(const std::string& subscribe_to = "")
    {
        return MqttTestPeer::Connected(broker_.Address(), subscribe_to);
    }

    // Published by mosquitto_pub, a process of its own.
    bool Publish(const std::string& topic, const std::string& payload)
    {
        ChildProcess publisher;
        if (!publisher.Start({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker_.port()), "-q", "1",
                              "-t", topic, "-m", payload})) {
            return false;
        }
        int status = publisher.Wait(10000);
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    MosquittoBroker broker_;
};

TEST_F(IPCManagerTest, EveryClientHearsEveryMessageOfTheConnection)
{
    IPCManager* manager = Manager();
    User plugins("$zarni/ptp/+/devices");
    User scenes("$zarni/scene/#");
    plugins.Bind(manager->QueryNewIPCClient(), "ZarniGatewayPTPClient");
    scenes.Bind(manager->QueryNewIPCClient(), "ZarniGatewaySEPClient");
    ASSERT_TRUE(WaitUntil([&] { return plugins.connects_ == 1 && scenes.connects_ == 1; }, 8000));
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::Count("IPCManager Topic subscribed ") == 2; }));

    auto peer = Peer("$zarni/ptpo/#");
    ASSERT_TRUE(peer->Publish("$zarni/ptp/adapter/devices", "{\"devices\":[]}"));
    ASSERT_TRUE(peer->Publish("$zarni/scene/list", "scenes"));
    ASSERT_TRUE(WaitUntil([&] { return plugins.MessageCount() == 2 && scenes.MessageCount() == 2; }));
    for (User* user : {&plugins, &scenes}) {
        std::vector<User::Message> got = user->Messages();
        EXPECT_EQ("$zarni/ptp/adapter/devices", got[0].topic);
        EXPECT_EQ("{\"devices\":[]}", got[0].payload);
        EXPECT_EQ("scenes", got[1].payload);
        EXPECT_TRUE(got[0].terminated && got[1].terminated);
    }

    EXPECT_EQ(0, plugins.client_->PublishMessage("$zarni/ptpo/adapter/device/set", "{\"on\":1}\n", 9, 1, 0));
    ASSERT_TRUE(peer->WaitForMessages(1));
    EXPECT_EQ("{\"on\":1}\n", peer->Messages()[0].payload);
}

TEST_F(IPCManagerTest, AClientTakenAfterTheConnectionIsUpHearsOfIt)
{
    IPCManager* manager = Manager();
    User first;
    first.Bind(manager->QueryNewIPCClient(), "first");
    ASSERT_TRUE(WaitUntil([&] { return first.connects_ == 1; }, 8000));

    User late;
    late.Bind(manager->QueryNewIPCClient(), "late");
    EXPECT_TRUE(WaitUntil([&] { return late.connects_ == 1; }));
    // Given back, mostly before its ready message comes (a slow test thread
    // may see it delivered first): once given back it hears nothing more.
    User gone;
    IIPCClient* short_lived = manager->QueryNewIPCClient();
    gone.Bind(short_lived, "gone");
    manager->FreeIPCClient(short_lived);
    int heard_before_free = gone.connects_.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(heard_before_free, gone.connects_.load());
    EXPECT_EQ(1, first.connects_.load());
    EXPECT_EQ(2, manager->GetIPCClientCount());
}

// The two steps of binding (take a client, then set its
// callback) leave a window in which the connection and the client's first
// ready message can both pass a client without a callback; the callback,
// once set, must still hear of the connection.
TEST_F(IPCManagerTest, ACallbackSetAfterTheReadyMessageStillHearsOfTheConnection)
{
    IPCManager* manager = Manager();
    IIPCClient* bare = manager->QueryNewIPCClient();
    User first;
    first.Bind(manager->QueryNewIPCClient(), "first");
    ASSERT_TRUE(WaitUntil([&] { return first.connects_ == 1; }, 8000));
    // Ready messages of equal delay come in the order they were posted:
    // once this one is heard, the bare client's has been handled too.
    User later;
    later.Bind(manager->QueryNewIPCClient(), "later");
    ASSERT_TRUE(WaitUntil([&] { return later.connects_ == 1; }));

    User slow;
    slow.Bind(bare, "slow");
    EXPECT_TRUE(WaitUntil([&] { return slow.connects_ == 1; }));
    // Heard once only, though two ready messages went for it.
    User last;
    last.Bind(manager->QueryNewIPCClient(), "last");
    ASSERT_TRUE(WaitUntil([&] { return last.connects_ == 1; }));
    EXPECT_EQ(1, slow.connects_.load());
    EXPECT_EQ(1, first.connects_.load());
}

// A broker still coming up when the gateway connects: the failed first
// attempt is retried well within the watcher's 10 s, sooner and sooner
// after each failure, and the users hear of the connection once it is up.
TEST_F(IPCManagerTest, ABrokerThatStartsLateIsReachedWithoutWaitingForTheWatcher)
{
    MosquittoBroker late;
    Property::GetInstance()->SetProperty(PropertyKey::kPtpPort, late.port());
    IPCManager* manager = Manager();
    User user("late/#");
    user.Bind(manager->QueryNewIPCClient(), "ZarniGatewayPTPClient");
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::AnyContains("IPCManager OnMQTTConnectFailure!code:"); }, 8000));
    // Probed again, more than once, long before the first 10 s are over.
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::CountContaining("ipcmgr check connect to ipc broker fail[") >= 2; },
                          8000));
    EXPECT_EQ(0, user.connects_.load());
    EXPECT_GE(user.disconnects_.load(), 1);

    ASSERT_TRUE(late.Start());
    ASSERT_TRUE(WaitUntil([&] { return user.connects_ == 1; }, 15000));
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::Count("IPCManager Topic subscribed ") == 1; }));
    auto peer = MqttTestPeer::Connected(late.Address(), "");
    ASSERT_TRUE(peer->Publish("late/x", "here"));
    EXPECT_TRUE(WaitUntil([&] { return user.MessageCount() == 1; }));
    // Handed back while its broker is still there: the broker goes before
    // the manager, and the lost connection must not reach a user gone.
    manager->FreeIPCClient(user.client_);
}

TEST_F(IPCManagerTest, ClientNumbersRunFrom10000AndWrapAt65534)
{
    IPCManager* manager = Manager();
    auto* a = static_cast<IPCClient*>(manager->QueryNewIPCClient());
    auto* b = static_cast<IPCClient*>(manager->QueryNewIPCClient());
    EXPECT_EQ(10000, a->GetClientNumber());
    EXPECT_EQ(10001, b->GetClientNumber());
    EXPECT_EQ(ZARNI_MESSENGER_IPC_CLIENT_BASE + 10000, a->GetMessengerID());
    int number = 0;
    while (number != IPCManager::kLastClientNumber) {
        number = manager->GenIPCClientID();
    }
    // 10000 and 10001 are still taken.
    EXPECT_EQ(10002, manager->GenIPCClientID());

    User stranger;
    manager->FreeIPCClient(reinterpret_cast<IIPCClient*>(&stranger));
    EXPECT_EQ(2, manager->GetIPCClientCount());
    manager->FreeIPCClient(a);
    EXPECT_EQ(1, manager->GetIPCClientCount());
}

// The list is read on the library's threads while users come and go: a
// client handed back is never called again, and the hand-back waits for a
// call under way. The message comes from another process: a callback that
// holds up the library's thread holds up every client of this process.
TEST_F(IPCManagerTest, HandingBackAClientWaitsForItsCallUnderWay)
{
    IPCManager* manager = Manager();
    User slow("slow/#");
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    std::atomic<bool> finished{false};
    slow.on_message_ = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        finished = true;
    };
    IIPCClient* client = manager->QueryNewIPCClient();
    slow.Bind(client, "slow");
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::Contains("IPCManager Topic subscribed "); }, 8000));

    ASSERT_TRUE(Publish("slow/1", "x"));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(8), [&] { return entered; }));
    }
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard<std::mutex> guard(mutex);
        release = true;
        changed.notify_all();
    });
    manager->FreeIPCClient(client);
    EXPECT_TRUE(finished.load());
    releaser.join();

    ASSERT_TRUE(Publish("slow/2", "y"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(1u, slow.MessageCount());
}

// Users come and go while messages stream in on the library's thread.
TEST_F(IPCManagerTest, ClientsComingAndGoingDuringTheFanOutAreSafe)
{
    IPCManager* manager = Manager();
    User steady("churn/#");
    steady.Bind(manager->QueryNewIPCClient(), "steady");
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::Contains("IPCManager Topic subscribed "); }, 8000));

    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            User passing;
            IIPCClient* client = manager->QueryNewIPCClient();
            passing.Bind(client, "passing");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            client->Uninitiate();
            manager->FreeIPCClient(client);
        }
    });
    auto peer = Peer();
    const int count = 300;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(peer->Publish("churn/x", std::to_string(i), 0));
    }
    EXPECT_TRUE(WaitUntil([&] { return steady.MessageCount() == count; }, 15000));
    stop = true;
    churn.join();
    EXPECT_EQ(1, manager->GetIPCClientCount());
}

TEST_F(IPCManagerTest, TheWatcherReconnectsOnceTheBrokerIsBack)
{
    IPCManager* manager = Manager();
    User user("$zarni/trigger/#");
    user.Bind(manager->QueryNewIPCClient(), "ZarniTriggerClient");
    ASSERT_TRUE(WaitUntil([&] { return user.connects_ == 1; }, 8000));
    // Killed only once the first subscription is confirmed: one still
    // unanswered when the link goes is reported failed, one not yet sent is
    // carried over to the next link, and either would upset the count below.
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::Count("IPCManager Topic subscribed ") == 1; }));

    broker_.Kill();
    ASSERT_TRUE(WaitUntil([&] { return user.disconnects_ == 1; }));
    // Probed every 10 s while the broker is away.
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::Contains("ipcmgr check connect to ipc broker fail[-1]!"); }, 25000));
    EXPECT_EQ(1, user.connects_.load());

    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(WaitUntil([&] { return user.connects_ == 2; }, 25000));
    EXPECT_TRUE(manager->IsMQTTConnected());
    // Subscribed again, once, after the reconnect.
    ASSERT_TRUE(WaitUntil([] { return CapturedLog::Count("IPCManager Topic subscribed ") >= 2; }, 10000));
    EXPECT_EQ(2, CapturedLog::Count("IPCManager Topic subscribed "));
    auto peer = Peer();
    ASSERT_TRUE(peer->Publish("$zarni/trigger/run", "go"));
    EXPECT_TRUE(WaitUntil([&] { return user.MessageCount() == 1; }, 10000));
}

} // namespace
