// Small QoS 0 publishes close behind one another through ZarniMQTTClient and
// a local mosquitto configured as qhb configures its broker. A round is the
// pattern qhb shows: after 100 ms of quiet the client publishes a request
// (A), another party answers it (R), and on the answer the client publishes
// two messages back to back (B, C) and a third 5 ms later (D). Measured at a
// subscriber: how long C came after B, and D after its publish (median,
// p99). The client as shipped beside the same client with Nagle's algorithm
// put back on its socket, as the library leaves it, rounds alternating.
//
//   bench_publish_gap [ROUNDS]   (default 100 per side)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IZarniMQTTClient.h"
#include "MosquittoBroker.h"
#include "WaitUntil.h"
#include "ZarniMQTTClient.h"
#include "ZarniTcpNoDelay.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRounds = 100;
constexpr int kQuietMs = 100;
constexpr int kFollowMs = 5;
constexpr int kArrivalWaitMs = 2000;
const std::vector<std::string> kBrokerOptions = {"--setting", "set_tcp_nodelay true"};

// When each payload reached the subscriber.
class ArrivalTimes : public IZarniMQTTClientCallback {
public:
    int OnInterfaceMQTTClientEvent(int, void*, void*) override { return 0; }
    int OnInterfaceMQTTEvent(int event, void* message, void*) override
    {
        if (event != ZARNI_MQTT_EVENT_MESSAGE_ARRIVED) {
            return 0;
        }
        Clock::time_point now = Clock::now();
        auto* arrived = static_cast<ZarniCore_MQTTMessageArrived*>(message);
        std::string payload(static_cast<const char*>(arrived->payload), static_cast<size_t>(arrived->payloadLen));
        {
            std::lock_guard<std::mutex> guard(mutex_);
            times_[payload] = now;
        }
        changed_.notify_all();
        if (responder_) {
            responder_(std::string(arrived->topicName, static_cast<size_t>(arrived->topicLen)), payload);
        }
        return 0;
    }

    // Called on each arrival, on the library's thread; set before any.
    void SetResponder(std::function<void(const std::string& topic, const std::string& payload)> responder)
    {
        responder_ = std::move(responder);
    }

    bool WaitFor(const std::vector<std::string>& payloads)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kArrivalWaitMs), [&] {
            return std::all_of(payloads.begin(), payloads.end(),
                               [this](const std::string& payload) { return times_.count(payload) > 0; });
        });
    }

    Clock::time_point At(const std::string& payload)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return times_[payload];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Clock::time_point> times_;
    std::function<void(const std::string&, const std::string&)> responder_;
};

struct Side {
    const char* name;
    std::string topic;
    std::unique_ptr<ZarniMQTTClient> client;
    std::vector<double> gap_ms;
    std::vector<double> follow_ms;
};

std::unique_ptr<ZarniMQTTClient> Connected(const std::string& address, const std::string& id)
{
    auto client = std::make_unique<ZarniMQTTClient>(1, address, id, "", "", 0);
    client->ClientInitialize();
    if (client->MQTTConnect("", "") != 0 || !WaitUntil([&] { return client->IsMQTTConnected(); }, 5000, 5)) {
        return nullptr;
    }
    return client;
}

// The sockets to the broker that appeared since before.
std::vector<int> NewSockets(const std::string& address, const std::vector<int>& before)
{
    std::vector<int> added;
    for (int fd : ZarniTcpNoDelay::FindSockets(address)) {
        if (std::find(before.begin(), before.end(), fd) == before.end()) {
            added.push_back(fd);
        }
    }
    return added;
}

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

bool Publish(Side& side, const std::string& payload)
{
    return side.client->MQTTPublishBuffer(side.topic.c_str(), 0, payload.data(), static_cast<int>(payload.size()),
                                          false) == 0;
}

bool Round(Side& side, int round, ArrivalTimes& arrivals)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    std::string tag = side.topic + "/" + std::to_string(round);
    if (!Publish(side, tag + "a") || !arrivals.WaitFor({tag + "r"})) {
        return false;
    }
    std::vector<std::string> payloads = {tag + "b", tag + "c", tag + "d"};
    if (!Publish(side, payloads[0]) || !Publish(side, payloads[1])) {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kFollowMs));
    Clock::time_point sent_d = Clock::now();
    if (!Publish(side, payloads[2]) || !arrivals.WaitFor(payloads)) {
        return false;
    }
    side.gap_ms.push_back(Ms(arrivals.At(payloads[1]) - arrivals.At(payloads[0])));
    side.follow_ms.push_back(Ms(arrivals.At(payloads[2]) - sent_d));
    return true;
}

void Print(const char* name, const char* what, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    printf("%-22s %-26s median %7.2f ms  p99 %7.2f ms  (%zu rounds)\n", name, what, samples[samples.size() / 2],
           samples[std::min(samples.size() - 1, samples.size() * 99 / 100)], samples.size());
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : kDefaultRounds;
    if (rounds < 1) {
        fprintf(stderr, "usage: %s [ROUNDS]\n", argv[0]);
        return 2;
    }
    MosquittoBroker broker(kBrokerOptions);
    if (!broker.Start()) {
        fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    const std::string address = broker.Address();
    ArrivalTimes arrivals;
    auto subscriber = Connected(address, "gap-subscriber");
    if (!subscriber) {
        fprintf(stderr, "the subscriber did not connect\n");
        return 1;
    }
    ZarniMQTTClient* responder = subscriber.get();
    // The other party answers each request on the requester's own topic.
    arrivals.SetResponder([responder](const std::string& topic, const std::string& payload) {
        if (topic.rfind("gap/", 0) != 0 || payload.empty() || payload.back() != 'a') {
            return;
        }
        std::string answer = payload.substr(0, payload.size() - 1) + "r";
        std::string to = "answer/" + topic.substr(4, topic.find('/', 4) - 4);
        responder->MQTTPublishBuffer(to.c_str(), 0, answer.data(), static_cast<int>(answer.size()), false);
    });
    subscriber->SetMQTTClientCallback(&arrivals);
    if (subscriber->MQTTSubscribe("gap/#", 0) != 0) {
        return 1;
    }

    std::vector<Side> sides(2);
    sides[0] = Side{"TCP_NODELAY (shipped)", "gap/nodelay", Connected(address, "gap-nodelay"), {}, {}};
    std::vector<int> before = ZarniTcpNoDelay::FindSockets(address);
    sides[1] = Side{"Nagle on (library)", "gap/nagle", Connected(address, "gap-nagle"), {}, {}};
    std::vector<int> nagle_sockets = NewSockets(address, before);
    if (!sides[0].client || !sides[1].client || nagle_sockets.size() != 1) {
        fprintf(stderr, "the publishers did not connect\n");
        return 1;
    }
    for (Side& side : sides) {
        side.client->SetMQTTClientCallback(&arrivals);
        std::string answers = "answer/" + side.topic.substr(4);
        if (side.client->MQTTSubscribe(answers.c_str(), 0) != 0) {
            return 1;
        }
    }
    const int off = 0;
    setsockopt(nagle_sockets[0], IPPROTO_TCP, TCP_NODELAY, &off, sizeof(off));
    // The subscription is in place once a first message comes through.
    if (!Publish(sides[0], "warm-up") || !arrivals.WaitFor({"warm-up"})) {
        fprintf(stderr, "nothing came through\n");
        return 1;
    }

    for (int round = 0; round < rounds; ++round) {
        for (Side& side : sides) {
            if (!Round(side, round, arrivals)) {
                fprintf(stderr, "%s: round %d lost a message\n", side.name, round);
                return 1;
            }
        }
    }
    for (Side& side : sides) {
        Print(side.name, "C after B (back to back)", side.gap_ms);
        Print(side.name, "D sent 5 ms after C", side.follow_ms);
    }
    return 0;
}
