// Messages per second and round-trip latency through ZarniMQTTClient (direct
// and queued publishing, received by another ZarniMQTTClient) beside bare
// Paho asynchronous clients, on a local mosquitto that the bench starts. The
// sides take turns, several rounds each.
#include <MQTTAsync.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MosquittoBroker.h"
#include "WaitUntil.h"
#include "ZarniMQTTClient.h"

namespace {

using Clock = std::chrono::steady_clock;

// Messages per throughput run, sent back to back.
constexpr int kThroughputMessages = 20000;
// Round trips per QoS in each round, sent one at a time.
constexpr int kLatencySamples = 2000;
constexpr int kRounds = 3;
constexpr int kPayloadSize = 64;
// Queue size given only to the queued publisher; the direct side passes 0.
constexpr int kQueueCapacity = 2000;
// Upper bound for each wait on arrivals. If it expires, the run reports 0.
constexpr int kWaitMs = 60000;
// The bench's mosquitto sends small packets at once, and no queue limit cuts
// a burst short.
// Sends at once and never drops: the bench measures the clients, not the broker's queue.
const std::vector<std::string> kBrokerOptions = {"--setting", "set_tcp_nodelay true", "--setting", "max_queued_messages 0"};

// Counts what arrives and lets the bench wait for a count.
class Arrivals {
public:
    // Called from client callback threads. The count changes under the lock, and waiters are woken
    // after it is released.
    void Arrived()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    // The count is cumulative since the last Reset, which is why RoundTrip waits for its running
    // total i. Returns false when the count is not reached within kWaitMs.
    bool WaitFor(long count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return count_ >= count; });
    }
    // Does not notify; it is only called before a run starts publishing.
    void Reset()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        count_ = 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long count_ = 0;
};

// Each side publishes on one connection and receives on another, so that
// neither connection carries both directions of a message.
class Side {
public:
    virtual ~Side() = default;
    virtual const char* Name() const = 0;
    virtual bool Start(const std::string& address, const std::string& topic) = 0;
    // False when the message could not be handed over now.
    virtual bool Publish(const std::string& topic, const std::string& payload, int qos) = 0;
    // Filled only by the receiving connection of each side.
    Arrivals arrivals;
};

// One connection of the library used straight.
class BareConnection {
public:
    // The publisher is given nullptr because it subscribes to nothing; only the subscriber counts
    // arrivals.
    explicit BareConnection(Arrivals* arrivals) : arrivals_(arrivals) {}
    ~BareConnection()
    {
        // Only a handle that MQTTAsync_create filled in is disconnected and destroyed.
        if (handle_) {
            MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
            MQTTAsync_disconnect(handle_, &options);
            MQTTAsync_destroy(&handle_);
        }
    }

    // Creates a non-persistent client, sets the message callback and connects with MQTT 3.1.1 and
    // a clean session. maxInflight 65535 keeps QoS 1 bursts from being held back by the in-flight
    // limit. Only onSuccess is set, so a failed connect shows up as Await timing out after 10 s.
    bool Connect(const std::string& address, const std::string& client_id)
    {
        if (MQTTAsync_create(&handle_, address.c_str(), client_id.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr) !=
            MQTTASYNC_SUCCESS) {
            return false;
        }
        MQTTAsync_setCallbacks(handle_, this, nullptr, OnMessage, nullptr);
        MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
        options.MQTTVersion = MQTTVERSION_3_1_1;
        options.cleansession = 1;
        options.maxInflight = 65535;
        options.onSuccess = OnDone;
        options.context = this;
        return MQTTAsync_connect(handle_, &options) == MQTTASYNC_SUCCESS && Await();
    }

    bool Subscribe(const std::string& topic)
    {
        MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
        options.onSuccess = OnDone;
        options.context = this;
        // Subscribes at QoS 1 whatever the publisher uses, so the broker delivers at the publish
        // QoS, which is at most 1.
        return MQTTAsync_subscribe(handle_, topic.c_str(), 1, &options) == MQTTASYNC_SUCCESS && Await();
    }

    bool Publish(const std::string& topic, const std::string& payload, int qos)
    {
        MQTTAsync_message message = MQTTAsync_message_initializer;
        message.payload = const_cast<char*>(payload.data());
        message.payloadlen = static_cast<int>(payload.size());
        message.qos = qos;
        MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
        // Response options without callbacks, so publishing never waits for completion; false only
        // when the library refuses the message at once.
        return MQTTAsync_sendMessage(handle_, topic.c_str(), &message, &options) == MQTTASYNC_SUCCESS;
    }

private:
    static void OnDone(void* context, MQTTAsync_successData*)
    {
        auto* self = static_cast<BareConnection*>(context);
        {
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->done_ = true;
        }
        self->changed_.notify_all();
    }
    // Returning 1 tells Paho the message was handled. The message and topic are freed here as the
    // library requires.
    static int OnMessage(void* context, char* topic, int, MQTTAsync_message* message)
    {
        static_cast<BareConnection*>(context)->arrivals_->Arrived();
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topic);
        return 1;
    }
    // done_ is cleared after each wait so the next operation waits for its own success callback.
    // Returns false after 10 s without one.
    bool Await()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        bool done = changed_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; });
        done_ = false;
        return done;
    }

    Arrivals* arrivals_;
    MQTTAsync handle_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

// The baseline.
class BarePaho : public Side {
public:
    const char* Name() const override { return "bare Paho"; }
    bool Start(const std::string& address, const std::string& topic) override
    {
        // Short-circuits in order: the publisher connects, then the subscriber, then the
        // subscription. A failure at any step makes Start return false.
        return publisher_.Connect(address, "bench-bare-pub") && subscriber_.Connect(address, "bench-bare-sub") &&
               subscriber_.Subscribe(topic);
    }
    bool Publish(const std::string& topic, const std::string& payload, int qos) override
    {
        return publisher_.Publish(topic, payload, qos);
    }

private:
    BareConnection publisher_{nullptr};
    BareConnection subscriber_{&arrivals};
};

// The library under test: one ZarniMQTTClient publishes and a second receives, either direct or
// queued.
class Zarni : public Side, public IZarniMQTTClientCallback {
public:
    explicit Zarni(bool queued) : queued_(queued) {}
    const char* Name() const override { return queued_ ? "ZarniMQTTClient queued" : "ZarniMQTTClient direct"; }

    bool Start(const std::string& address, const std::string& topic) override
    {
        std::string id = queued_ ? "bench-queued" : "bench-direct";
        // Client ids are 1001 and 1002. The last argument is kQueueCapacity only for the queued
        // side and 0 otherwise.
        publisher_ = std::make_unique<ZarniMQTTClient>(1001, address, id + "-pub", "", "", queued_ ? kQueueCapacity : 0);
        subscriber_ = std::make_unique<ZarniMQTTClient>(1002, address, id + "-sub", "", "", 0);
        subscriber_->SetMQTTClientCallback(this);
        // Each client is initialised, asked to connect, then polled with WaitUntil until
        // IsMQTTConnected is true; a timeout ends Start with false.
        for (ZarniMQTTClient* client : {publisher_.get(), subscriber_.get()}) {
            client->ClientInitialize();
            if (client->MQTTConnect("", "") != 0 ||
                !WaitUntil([client] { return client->IsMQTTConnected(); }, 10000, 1)) {
                return false;
            }
        }
        // subscribed_ is set by OnInterfaceMQTTEvent on ZARNI_MQTT_EVENT_SUBSCRIBED, so Start
        // returns only once the broker has confirmed the subscription.
        return subscriber_->MQTTSubscribe(topic.c_str(), 1) == 0 &&
               WaitUntil([this] { return subscribed_.load(); }, 10000, 1);
    }

    bool Publish(const std::string& topic, const std::string& payload, int qos) override
    {
        // queued_ is passed as the last argument, so the same call serves both modes.
        return publisher_->MQTTPublishBuffer(topic.c_str(), qos, payload.data(), static_cast<int>(payload.size()),
                                             queued_) == 0;
    }

    int OnInterfaceMQTTClientEvent(int, void*, void*) override { return 0; }
    // Only subscriber_ has this callback set, so arrivals count the messages it receives.
    int OnInterfaceMQTTEvent(int event, void*, void*) override
    {
        if (event == ZARNI_MQTT_EVENT_MESSAGE_ARRIVED) {
            arrivals.Arrived();
        } else if (event == ZARNI_MQTT_EVENT_SUBSCRIBED) {
            subscribed_ = true;
        }
        return 0;
    }

private:
    const bool queued_;
    std::atomic<bool> subscribed_{false};
    std::unique_ptr<ZarniMQTTClient> publisher_;
    std::unique_ptr<ZarniMQTTClient> subscriber_;
};


// The time covers posting all messages and waiting until all have arrived. Example: 20,000
// messages in 0.5 s gives 40,000 msg/s. Returns 0 when they do not all arrive within kWaitMs.
double Throughput(Side& side, const std::string& topic, int qos)
{
    std::string payload(kPayloadSize, 'p');
    side.arrivals.Reset();
    auto started = Clock::now();
    for (int i = 0; i < kThroughputMessages; ++i) {
        // A full queue pushes back; the sender drains it meanwhile.
        while (!side.Publish(topic, payload, qos)) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    if (!side.arrivals.WaitFor(kThroughputMessages)) {
        return 0;
    }
    std::chrono::duration<double> took = Clock::now() - started;
    return kThroughputMessages / took.count();
}

struct Latency {
    double median_us;
    double p99_us;
};

// Sends one message and waits until the running count reaches i before sending the next, so each
// sample is the publish-to-arrival time of exactly one message. With 2,000 samples the median is
// index 1000 and p99 index 1980.
Latency RoundTrip(Side& side, const std::string& topic, int qos, int count)
{
    std::string payload(kPayloadSize, 'l');
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(count));
    side.arrivals.Reset();
    for (long i = 1; i <= count; ++i) {
        auto sent = Clock::now();
        while (!side.Publish(topic, payload, qos)) {
            std::this_thread::yield();
        }
        if (!side.arrivals.WaitFor(i)) {
            return {0, 0};
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

struct Figures {
    double qos0 = 0;
    double qos1 = 0;
    // Throughputs start at 0 and latencies at 1e18, so the first round's real figures always
    // replace them.
    Latency latency0 = {1e18, 1e18};
    Latency latency1 = {1e18, 1e18};
};

// Keeps the whole pair from the round with the lowest median, so the p99 reported belongs to that
// round and is not the lowest p99 seen.
void KeepBest(Latency& best, const Latency& latency)
{
    if (latency.median_us < best.median_us) {
        best = latency;
    }
}

} // namespace

int main()
{
    // Started with kBrokerOptions so that the broker neither delays small packets nor caps its
    // queue during bursts.
    MosquittoBroker broker(kBrokerOptions);
    if (!broker.Start()) {
        fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    std::vector<std::unique_ptr<Side>> sides;
    sides.push_back(std::make_unique<BarePaho>());
    sides.push_back(std::make_unique<Zarni>(false));
    sides.push_back(std::make_unique<Zarni>(true));
    for (size_t i = 0; i < sides.size(); ++i) {
        // Each side has its own topic bench/<i>, so no subscriber receives another side's
        // messages.
        if (!sides[i]->Start(broker.Address(), "bench/" + std::to_string(i))) {
            fprintf(stderr, "%s did not connect\n", sides[i]->Name());
            return 1;
        }
    }

    // The best of the rounds: the machine is shared, slow rounds are noise.
    std::vector<Figures> best(sides.size());
    // Rounds interleave the sides, so noise on the machine falls on each side in turn.
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < sides.size(); ++i) {
            std::string topic = "bench/" + std::to_string(i);
            best[i].qos0 = std::max(best[i].qos0, Throughput(*sides[i], topic, 0));
            best[i].qos1 = std::max(best[i].qos1, Throughput(*sides[i], topic, 1));
            KeepBest(best[i].latency0, RoundTrip(*sides[i], topic, 0, kLatencySamples));
            KeepBest(best[i].latency1, RoundTrip(*sides[i], topic, 1, kLatencySamples));
        }
    }

    printf("%d messages of %d bytes per throughput run, %d round trips per QoS, best of %d rounds\n",
           kThroughputMessages, kPayloadSize, kLatencySamples, kRounds);
    printf("%-24s %12s %12s %12s %12s %12s %12s\n", "side", "QoS0 msg/s", "QoS1 msg/s", "RTT0 med us",
           "RTT0 p99 us", "RTT1 med us", "RTT1 p99 us");
    for (size_t i = 0; i < sides.size(); ++i) {
        const Figures& f = best[i];
        printf("%-24s %12.0f %12.0f %12.1f %12.1f %12.1f %12.1f\n", sides[i]->Name(), f.qos0, f.qos1,
               f.latency0.median_us, f.latency0.p99_us, f.latency1.median_us, f.latency1.p99_us);
    }
    // Each line compares a side with side 0, bare Paho. For throughput, plus means faster; for
    // latency, plus means slower. Example: 30,000 against 40,000 msg/s prints -25%.
    for (size_t i = 1; i < sides.size(); ++i) {
        printf("%s vs bare: QoS0 %+.0f%%, QoS1 %+.0f%%, RTT0 median %+.0f%%, RTT1 median %+.0f%%\n",
               sides[i]->Name(), 100.0 * (best[i].qos0 / best[0].qos0 - 1), 100.0 * (best[i].qos1 / best[0].qos1 - 1),
               100.0 * (best[i].latency0.median_us / best[0].latency0.median_us - 1),
               100.0 * (best[i].latency1.median_us / best[0].latency1.median_us - 1));
    }
    return 0;
}
