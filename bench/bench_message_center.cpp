// Delivery latency and throughput of the message centre beside a bare
// condition-variable queue, and the wake-ups of an idle centre and an idle
// worker loop.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BaseMessenger.h"
#include "ThreadClient.h"
#include "ZarniMessageCenter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLatencySamples = 20000;
constexpr int kThroughputMessages = 500000;
constexpr int kQueueCap = ZarniMessageCenter::kMaxQueued;
constexpr int kMessengerId = 0x3000;
constexpr int kMessage = 0x30000;

// What each side delivers to: the delivery time of every message by index.
struct Sink {
    explicit Sink(size_t count) : delivered_at(count) {}
    void Deliver(void* p1)
    {
        delivered_at[reinterpret_cast<uintptr_t>(p1)] = Clock::now();
        delivered.fetch_add(1, std::memory_order_release);
    }
    std::vector<Clock::time_point> delivered_at;
    std::atomic<int> delivered{0};
};

// Interface of the two sides under test: post with the index as parameter.
class Side {
public:
    virtual ~Side() = default;
    virtual const char* Name() const = 0;
    // False when the queue is full.
    virtual bool Post(Sink* sink, uintptr_t index) = 0;
};

// The baseline: std::mutex, std::condition_variable and std::deque, one
// consumer thread, the same cap as the centre.
class BareQueue : public Side {
public:
    BareQueue() : consumer_([this] { Consume(); }) {}
    ~BareQueue() override
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        consumer_.join();
    }
    const char* Name() const override { return "bare cv queue"; }
    bool Post(Sink* sink, uintptr_t index) override
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (queue_.size() >= static_cast<size_t>(kQueueCap)) {
                return false;
            }
            queue_.emplace_back(sink, index);
        }
        cv_.notify_one();
        return true;
    }

private:
    void Consume()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) {
                return;
            }
            auto item = queue_.front();
            queue_.pop_front();
            lock.unlock();
            item.first->Deliver(reinterpret_cast<void*>(item.second));
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::pair<Sink*, uintptr_t>> queue_;
    bool stop_ = false;
    std::thread consumer_;
};

class CentreSide : public Side, public BaseMessenger {
public:
    CentreSide() : BaseMessenger(kMessengerId) {}
    ~CentreSide() override { Uninit(); }
    const char* Name() const override { return "message centre"; }
    bool Post(Sink* sink, uintptr_t index) override
    {
        sink_ = sink;
        return PostMessage(kMessage, reinterpret_cast<void*>(index)) == 0;
    }
    int OnPostMessage(int, void* p1, void*) override
    {
        sink_.load()->Deliver(p1);
        return 0;
    }

private:
    std::atomic<Sink*> sink_{nullptr};
};

struct Latency {
    double median_us;
    double p99_us;
};

Latency Summarise(std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    return Latency{samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Time from posting one message to its delivery.
double OneDelivery(Side& side, Sink& sink, int index)
{
    Clock::time_point posted = Clock::now();
    side.Post(&sink, static_cast<uintptr_t>(index));
    while (sink.delivered.load(std::memory_order_acquire) <= index) {
        std::this_thread::yield();
    }
    return std::chrono::duration<double, std::micro>(sink.delivered_at[index] - posted).count();
}

// One message at a time, each posted to a consumer that is asleep. The two
// sides take turns sample by sample, so that load from elsewhere on the
// machine falls on both alike.
void MeasureLatency(Side& first, Side& second, Latency& first_latency, Latency& second_latency)
{
    Sink first_sink(kLatencySamples);
    Sink second_sink(kLatencySamples);
    std::vector<double> first_samples;
    std::vector<double> second_samples;
    first_samples.reserve(kLatencySamples);
    second_samples.reserve(kLatencySamples);
    for (int i = 0; i < kLatencySamples; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        first_samples.push_back(OneDelivery(first, first_sink, i));
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        second_samples.push_back(OneDelivery(second, second_sink, i));
    }
    first_latency = Summarise(first_samples);
    second_latency = Summarise(second_samples);
}

// As fast as one producer can post; a full queue makes it retry.
double MeasureThroughput(Side& side)
{
    Sink sink(kThroughputMessages);
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kThroughputMessages; ++i) {
        while (!side.Post(&sink, static_cast<uintptr_t>(i))) {
            std::this_thread::yield();
        }
    }
    while (sink.delivered.load(std::memory_order_acquire) < kThroughputMessages) {
        std::this_thread::yield();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return kThroughputMessages / seconds;
}

double ThreadCpuMs(pthread_t thread)
{
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) {
        return -1;
    }
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A worker loop shaped like the gateway's periodic checks.
class IdleLoop : public ThreadClient {
public:
    IdleLoop() : ThreadClient("bench-idle") {}
    ~IdleLoop() override { StopThreadClient(); }
    int OnThreadRun() override
    {
        thread_ = pthread_self();
        started_ = true;
        WaitFor(10000);
        return 0;
    }
    int OnThreadRunSecond() override { return -1; }
    std::atomic<bool> started_{false};
    pthread_t thread_{};
};

// Records the thread the centre delivers on.
class ThreadProbe : public BaseMessenger {
public:
    ThreadProbe() : BaseMessenger(kMessengerId + 1) {}
    ~ThreadProbe() override { Uninit(); }
    int OnPostMessage(int, void*, void*) override
    {
        thread_ = pthread_self();
        seen_ = true;
        return 0;
    }
    std::atomic<bool> seen_{false};
    pthread_t thread_{};
};

struct Idle {
    uint64_t wakeups;
    double cpu_ms;
};

Idle MeasureIdle(ThreadClient& client, pthread_t thread, int seconds)
{
    uint64_t wakeups = client.GetWakeupCount();
    double cpu = ThreadCpuMs(thread);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return Idle{client.GetWakeupCount() - wakeups, ThreadCpuMs(thread) - cpu};
}

void PrintIdle(const char* what, const Idle& idle)
{
    std::printf("%-44s %8llu %14.3f\n", what, static_cast<unsigned long long>(idle.wakeups), idle.cpu_ms);
}

void WaitFlag(const std::atomic<bool>& flag)
{
    while (!flag) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

int main()
{
    ZarniMessageCenter* centre = ZarniMessageCenter::GetInstance();
    std::printf("%-16s %12s %12s %14s\n", "queue", "median (us)", "p99 (us)", "messages/s");
    {
        BareQueue bare;
        CentreSide centre_side;
        // Two rounds; the first warms caches and the scheduler. Throughput
        // keeps the better of the two rounds.
        Latency latency[2];
        double rate[2] = {0, 0};
        for (int round = 0; round < 2; ++round) {
            MeasureLatency(bare, centre_side, latency[0], latency[1]);
            rate[0] = std::max(rate[0], MeasureThroughput(bare));
            rate[1] = std::max(rate[1], MeasureThroughput(centre_side));
        }
        Side* sides[2] = {&bare, &centre_side};
        for (int s = 0; s < 2; ++s) {
            std::printf("%-16s %12.1f %12.1f %14.0f\n", sides[s]->Name(), latency[s].median_us, latency[s].p99_us,
                        rate[s]);
        }
        std::printf("median ratio centre/bare: %.2f\n", latency[1].median_us / latency[0].median_us);
    }

    ThreadProbe probe;
    probe.PostMessage(kMessage);
    WaitFlag(probe.seen_);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Idle idle_centre = MeasureIdle(*centre, probe.thread_, 1);

    probe.PostMessageDelay(kMessage, 60000);
    // Pending messages cap each sleep, so that a change of the wall clock is
    // seen: about one wake-up a second.
    Idle pending_centre = MeasureIdle(*centre, probe.thread_, 3);

    IdleLoop loop;
    loop.StartThreadClient();
    WaitFlag(loop.started_);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Idle idle_loop = MeasureIdle(loop, loop.thread_, 1);

    std::printf("\n%-44s %8s %14s\n", "", "wake-ups", "thread CPU ms");
    PrintIdle("idle message centre, 1 s", idle_centre);
    PrintIdle("centre holding one 60 s message, 3 s", pending_centre);
    PrintIdle("idle worker loop (10 s period), 1 s", idle_loop);
    ZarniMessageCenter::FreeInstance();
    return 0;
}
