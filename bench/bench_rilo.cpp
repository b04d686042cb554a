// The scene engine as a process on a local mosquitto that the bench starts,
// its scenes written straight into its store:
//   --latency MINUTES  50 scenes with an every-minute timer: time from the
//       minute's start to each scene's first "thing/set" at a bare Paho
//       subscriber (median, p99), beside a bare timer in the same run
//       (clock_nanosleep to the half minute, so that the two do not queue
//       behind each other, then 50 publishes of a bare Paho client on the
//       same broker).
//   --idle SECONDS     CPU time and wake-ups (context switches of all its
//       threads) of rilo with 500 timer scenes none of which is due, beside
//       rilo without scenes, over the same seconds.
#include <MQTTAsync.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "JsonText.h"
#include "MosquittoBroker.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "XGatewaySceneCtrl.h"
#include "ZarniProductManager.h"

namespace {

// kLatencyScenes is both the number of scenes rilo gets for the latency run and the number of
// publishes the bare timer sends at each half minute, so both series collect the same number of
// samples per minute.
constexpr int kLatencyScenes = 50;
constexpr int kIdleScenes = 500;
// The subscriber takes the scenes' actions on this topic and the bare timer's publishes on
// kBareTopic, both at QoS 1, and keeps their arrivals apart by topic.
constexpr const char* kThingSet = "$zarni/scene/device/thing/set";
constexpr const char* kBareTopic = "bench/bare";
// The bare timer fires this many seconds into each minute, away from rilo's firing at second 0;
// Delays subtracts the same offset so both delays are measured from their own start.
constexpr int kBareOffsetSeconds = 30;

// WallUs uses the wall clock, not a steady one, because delays are measured from calendar minute
// boundaries, the same clock that clock_nanosleep(CLOCK_REALTIME) waits on.
int64_t WallUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Arrival times (wall clock, microseconds) per topic.
class Subscriber {
public:
    // Start registers OnMessage with this object as context, connects with a clean session and
    // subscribes inside onSuccess; ready_ is set once both subscribe requests are issued, not when
    // the broker acknowledges them, and Start fails if that takes over 10 s.
    bool Start(const std::string& address)
    {
        MQTTAsync_create(&client_, address.c_str(), "bench-subscriber", MQTTCLIENT_PERSISTENCE_NONE, nullptr);
        MQTTAsync_setCallbacks(client_, this, nullptr, &Subscriber::OnMessage, nullptr);
        MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
        options.cleansession = 1;
        options.context = this;
        options.onSuccess = [](void* context, MQTTAsync_successData*) {
            auto* self = static_cast<Subscriber*>(context);
            MQTTAsync_subscribe(self->client_, kThingSet, 1, nullptr);
            MQTTAsync_subscribe(self->client_, kBareTopic, 1, nullptr);
            self->ready_ = true;
        };
        return MQTTAsync_connect(client_, &options) == MQTTASYNC_SUCCESS &&
               WaitUntil([&] { return ready_.load(); }, 10000);
    }
    ~Subscriber() { MQTTAsync_destroy(&client_); }

    // Arrivals returns a copy taken under the lock, so the caller can read it while OnMessage
    // keeps appending; operator[] gives an empty list for a topic with no arrivals yet.
    std::vector<int64_t> Arrivals(const std::string& topic)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return arrivals_[topic];
    }

private:
    // OnMessage takes the timestamp before locking, so waiting for the mutex does not add to the
    // delay; returning 1 tells Paho the message is handled, which is why the message and topic are
    // freed here.
    static int OnMessage(void* context, char* topic, int, MQTTAsync_message* message)
    {
        int64_t now = WallUs();
        auto* self = static_cast<Subscriber*>(context);
        {
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->arrivals_[topic].push_back(now);
        }
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topic);
        return 1;
    }

    MQTTAsync client_ = nullptr;
    // ready_ is atomic because Paho's thread sets it in onSuccess while Start polls it from the
    // calling thread.
    std::atomic<bool> ready_{false};
    std::mutex mutex_;
    std::map<std::string, std::vector<int64_t>> arrivals_;
};

// The bare timer: at each half minute, 50 publishes of a bare client.
class BareTimer {
public:
    // Start connects without a message callback, since this client only publishes.
    bool Start(const std::string& address)
    {
        MQTTAsync_create(&client_, address.c_str(), "bench-bare-timer", MQTTCLIENT_PERSISTENCE_NONE, nullptr);
        MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
        options.cleansession = 1;
        options.context = this;
        options.onSuccess = [](void* context, MQTTAsync_successData*) {
            static_cast<BareTimer*>(context)->ready_ = true;
        };
        return MQTTAsync_connect(client_, &options) == MQTTASYNC_SUCCESS &&
               WaitUntil([&] { return ready_.load(); }, 10000);
    }
    // The thread uses client_, so it is joined before the client is destroyed; the join blocks
    // until the last measured minute's burst has been sent.
    ~BareTimer()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
        MQTTAsync_destroy(&client_);
    }
    // Run returns at once; its thread sleeps to each absolute half minute, so a slow burst does
    // not push the next one back. With first_minute 1200 it sends at 1230, 1290 and so on,
    // payloads like {"thing_id":7}.
    void Run(time_t first_minute, int minutes)
    {
        thread_ = std::thread([=] {
            for (int m = 0; m < minutes; ++m) {
                struct timespec at {first_minute + 60 * m + kBareOffsetSeconds, 0};
                clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr);
                for (int i = 0; i < kLatencyScenes; ++i) {
                    std::string payload = "{\"thing_id\":" + std::to_string(i) + "}";
                    MQTTAsync_message message = MQTTAsync_message_initializer;
                    message.payload = const_cast<char*>(payload.data());
                    message.payloadlen = static_cast<int>(payload.size());
                    message.qos = 1;
                    MQTTAsync_sendMessage(client_, kBareTopic, &message, nullptr);
                }
            }
        });
    }

private:
    MQTTAsync client_ = nullptr;
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

// SceneText builds an enabled edge scene with one timer trigger on the given cron and one
// invoke_service action; for index 3 the id and name are "bench-3" and the action targets thing
// "1003".
std::string SceneText(int index, const std::string& cron)
{
    Json::Value scene;
    scene["id"] = "bench-" + std::to_string(index);
    scene["name"] = scene["id"];
    scene["status"] = 1;
    scene["exec_mode"] = "edge";
    Json::Value timer;
    timer["type"] = "timer";
    timer["parms"]["cron"] = cron;
    scene["triggers"].append(timer);
    Json::Value action;
    action["type"] = "invoke_service";
    action["product_id"] = "bench";
    action["thing_id"] = std::to_string(1000 + index);
    action["service"] = "device_attribute_set_service";
    action["input"]["PowerSwitch"] = "1";
    scene["actions"]["list"].append(action);
    return JsonText::Compact(scene);
}

// A rilo installation in its own folder, its store holding `count` scenes.
class RiloRun {
public:
    // The store and its controller live in an inner block, so they are gone before Start launches
    // rilo on the same database. The client id carries the scene count, so Idle's two
    // installations, with 500 and 0 scenes, connect to the one broker under different ids.
    RiloRun(int broker_port, int count, const std::string& cron)
    {
        std::string db = dir_.File("rilo.db");
        ZarniProductManager::InitDBAndTables(db);
        {
            XGatewaySceneCtrl ctrl;
            ZarniProductManager store(db, nullptr, &ctrl);
            for (int i = 0; i < count; ++i) {
                Json::Value scene;
                JsonText::Parse(SceneText(i, cron), scene);
                uint32_t written = 0;
                store.SaveProductSceneToDB(scene["id"].asString(), scene, written);
            }
        }
        TempDir::WriteFile(dir_.File("rilo.conf"), "[COMMON]\nDB_DIR=" + dir_.path() + "\nLOG_DIR=" + dir_.path() +
                                                       "\nLINKGW_PORT=" + std::to_string(broker_port) +
                                                       "\nLINKGW_CLIENT_ID=bench-" + std::to_string(count) + "\n");
    }
    // Start counts rilo as ready only when its log in the folder shows the subscription line,
    // polled every 50 ms for up to 20 s; a process that starts but never subscribes makes Start
    // fail.
    bool Start()
    {
        return child_.Start({RILO_PATH, "-c", dir_.File("rilo.conf")}, dir_.File("rilo.out"),
                            {"RILO_RUN_DIR=" + dir_.path()}) &&
               WaitUntil([&] { return TempDir::ReadFile(dir_.File("rilo.log")).find("SepController Topic subscribed") !=
                                      std::string::npos; },
                         20000, 50);
    }
    pid_t pid() const { return child_.pid(); }
    // The process is stopped in the destructor body, before the members, the folder among them,
    // are destroyed.
    ~RiloRun() { child_.Stop(); }

private:
    TempDir dir_;
    ChildProcess child_;
};

struct Figures {
    double median_ms;
    double p99_ms;
    size_t samples;
};

// Delays after `offset` seconds into each measured minute.
Figures Delays(const std::vector<int64_t>& all, time_t first_minute, int minutes, int offset)
{
    std::vector<double> delays;
    for (int64_t arrival : all) {
        // Subtracting the offset maps each arrival onto the minute it belongs to: a bare arrival
        // at 1230.004 s with offset 30 becomes 1200.004 s, minute 1200, delay 4.0 ms.
        int64_t at = arrival - int64_t{offset} * 1000000;
        int64_t minute_us = (at / 60000000) * 60000000;
        // Arrivals outside the measured minutes, from before first_minute or after the last one,
        // are dropped.
        if (minute_us / 1000000 < first_minute || minute_us / 1000000 >= first_minute + 60 * minutes) {
            continue;
        }
        delays.push_back((at - minute_us) / 1000.0);
    }
    std::sort(delays.begin(), delays.end());
    // With no samples, zeros are returned so the caller still prints a record, with samples 0.
    if (delays.empty()) {
        return {0, 0, 0};
    }
    // The median is at index size/2 and p99 at size*99/100, capped at the last index: for 50
    // samples, indices 25 and 49.
    return {delays[delays.size() / 2], delays[std::min(delays.size() - 1, delays.size() * 99 / 100)], delays.size()};
}

int Latency(int minutes)
{
    MosquittoBroker broker({"--setting", "set_tcp_nodelay true"});
    if (!broker.Start()) {
        fprintf(stderr, "no broker\n");
        return 1;
    }
    Subscriber subscriber;
    BareTimer bare;
    // The cron has a seconds field, so "0 * * * * ?" fires every scene at second 0 of every
    // minute.
    RiloRun rilo(broker.port(), kLatencyScenes, "0 * * * * ?");
    if (!subscriber.Start(broker.Address()) || !bare.Start(broker.Address()) || !rilo.Start()) {
        fprintf(stderr, "start failed\n");
        return 1;
    }
    // first is the next full minute: at 1234 s it is 1260, so the minute already under way is
    // never measured.
    time_t first = (time(nullptr) / 60 + 1) * 60;
    bare.Run(first, minutes);
    size_t expected = static_cast<size_t>(minutes) * kLatencyScenes;
    // Waits until 5 s after the last bare burst and until every bare publish has arrived, or until
    // the timeout; the result is ignored, and a shortfall shows in the printed sample counts.
    WaitUntil([&] {
        return time(nullptr) >= first + 60 * (minutes - 1) + kBareOffsetSeconds + 5 &&
               subscriber.Arrivals(kBareTopic).size() >= expected;
    }, (minutes + 1) * 60000 + 10000, 200);
    Figures scene = Delays(subscriber.Arrivals(kThingSet), first, minutes, 0);
    Figures timer = Delays(subscriber.Arrivals(kBareTopic), first, minutes, kBareOffsetSeconds);
    printf("{\"bench\": \"rilo_fire_latency\", \"minutes\": %d, \"scenes\": %d,\n"
           " \"rilo\": {\"samples\": %zu, \"median_ms\": %.3f, \"p99_ms\": %.3f},\n"
           " \"bare_timer\": {\"samples\": %zu, \"median_ms\": %.3f, \"p99_ms\": %.3f},\n"
           " \"median_above_bare_ms\": %.3f}\n",
           minutes, kLatencyScenes, scene.samples, scene.median_ms, scene.p99_ms, timer.samples, timer.median_ms,
           timer.p99_ms, scene.median_ms - timer.median_ms);
    return 0;
}

// utime + stime in clock ticks, and the context switches of every thread.
void Usage(pid_t pid, long& ticks, long& switches)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // comm, in parentheses, may itself hold spaces or ')', so parsing starts 2 characters past the
    // last ')', where field 3 begins; fields 14 and 15 are utime and stime.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += atol(field.c_str());
        }
    }
    // Each thread's status has voluntary_ and nonvoluntary_ctxt_switches lines, both matching, so
    // both kinds are summed; if the task folder cannot be opened, switches stays 0.
    switches = 0;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    for (struct dirent* entry = dir ? readdir(dir) : nullptr; entry; entry = readdir(dir)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                switches += atol(line.substr(line.find(':') + 1).c_str());
            }
        }
    }
    if (dir) {
        closedir(dir);
    }
}

int Idle(int seconds)
{
    MosquittoBroker broker;
    if (!broker.Start()) {
        fprintf(stderr, "no broker\n");
        return 1;
    }
    RiloRun busy(broker.port(), kIdleScenes, "0 0 3 1 1 ?");
    // The empty installation stores no scenes, so its cron argument is never used.
    RiloRun empty(broker.port(), 0, "");
    if (!busy.Start() || !empty.Start()) {
        fprintf(stderr, "start failed\n");
        return 1;
    }
    // Start-up settles first.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The baseline is taken after the settling sleep, so start-up work is left out of the
    // difference over the window.
    long busy_ticks0, busy_switches0, empty_ticks0, empty_switches0;
    Usage(busy.pid(), busy_ticks0, busy_switches0);
    Usage(empty.pid(), empty_ticks0, empty_switches0);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    long busy_ticks, busy_switches, empty_ticks, empty_switches;
    Usage(busy.pid(), busy_ticks, busy_switches);
    Usage(empty.pid(), empty_ticks, empty_switches);
    // Ticks become milliseconds by sysconf(_SC_CLK_TCK): at 100 ticks per second one tick is 10
    // ms, which is also the resolution of cpu_ms.
    double tick_ms = 1000.0 / sysconf(_SC_CLK_TCK);
    printf("{\"bench\": \"rilo_idle\", \"seconds\": %d,\n"
           " \"rilo_500_timer_scenes\": {\"cpu_ms\": %.0f, \"wakeups\": %ld},\n"
           " \"rilo_no_scenes\": {\"cpu_ms\": %.0f, \"wakeups\": %ld}}\n",
           seconds, (busy_ticks - busy_ticks0) * tick_ms, busy_switches - busy_switches0,
           (empty_ticks - empty_ticks0) * tick_ms, empty_switches - empty_switches0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // An overwrite flag of 0 keeps any TZ already in the environment; tzset applies the value to
    // this process.
    setenv("TZ", "Europe/Berlin", 0);
    tzset();
    if (argc == 3 && strcmp(argv[1], "--latency") == 0) {
        // Non-numeric or non-positive arguments become 1 through std::max.
        return Latency(std::max(1, atoi(argv[2])));
    }
    if (argc == 3 && strcmp(argv[1], "--idle") == 0) {
        return Idle(std::max(1, atoi(argv[2])));
    }
    fprintf(stderr, "%s --latency MINUTES | --idle SECONDS\n", argv[0]);
    return 2;
}
