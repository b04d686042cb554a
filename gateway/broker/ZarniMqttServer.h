#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BrokerProcess.h"
#include "MqttBrokerConfig.h"

// Runs the local MQTT broker: a mosquitto child of qhb, watched by a thread
// of its own, on the port of the property "ptp.port". Its configuration is
// written into qhb's run directory at each start. The broker counts as
// initiated once it says it runs and its port accepts connections; a broker
// that dies is started again after a delay that grows while it keeps dying.
//
// When qhb runs as root the broker runs as the user "mosquitto", which it
// would otherwise change to itself after losing the signal that ends it
// with qhb; the run directory must then be open to that user (as /tmp is).
class ZarniMqttServer {
public:
    static constexpr const char* kDefaultProgram = "/usr/sbin/mosquitto";
    static constexpr const char* kConfigFileName = "zarni_mosquitto.conf";
    static constexpr const char* kAclFileName = "zarni_mosquitto.acl";
    static constexpr const char* kPidFileName = "zarni_mosquitto.pid";
    static constexpr const char* kBrokerUser = "mosquitto";
    static constexpr int kDefaultPort = 31883;
    static constexpr int kStartWaitMs = 10000;
    static constexpr int kFirstRestartDelayMs = 1000;
    static constexpr int kMaxRestartDelayMs = 30000;
    // A broker that ran this long before it died is restarted after the
    // first delay again.
    static constexpr int kStableRunMs = 60000;
    static constexpr int kStopGraceMs = 5000;
    // How often a master that accepts slaves looks for new network addresses.
    static constexpr int kAddressCheckMs = 30000;

    using AddressSource = std::function<std::vector<std::string>()>;

    static ZarniMqttServer* GetInstance();

    ZarniMqttServer();
    ~ZarniMqttServer();
    ZarniMqttServer(const ZarniMqttServer&) = delete;
    ZarniMqttServer& operator=(const ZarniMqttServer&) = delete;

    // Always 0.
    int StartMqttServer();
    // 0 once the broker and its thread are gone; 1 when it was not running.
    int StopMqttServer();
    int IsServerInitiated() const;
    // 0 once initiated; -1, with the reason logged, when the broker is not
    // ready within the time (port taken, program missing, ...), so that
    // start-up fails instead of waiting for ever.
    int WaitServerInitiated(int timeout_ms = kStartWaitMs);

    // The configuration that the property store asks for now.
    MqttBrokerConfig BuildConfig() const;
    pid_t GetBrokerPid();
    int GetStartCount() const;

    void SetBrokerProgram(const std::string& path);
    // Where the addresses for slave gateways come from; this box's own by
    // default.
    void SetAddressSource(AddressSource source);

private:
    static bool IsMasterAcceptingSlaves();
    // The broker's own user when qhb runs as root; none otherwise, or when
    // there is no such user (the broker then says why it cannot run).
    static std::optional<BrokerProcess::Account> BrokerAccount();
    void ServerMain();
    bool IsRunning() const;
    // Sleeps unless stopped; false once stopped.
    bool WaitWhileRunning(int ms);
    bool WriteFiles(const MqttBrokerConfig& config);
    // One life of the child; true when it was ended to take new addresses.
    bool RunBroker(const MqttBrokerConfig& config, bool watch_addresses);
    void HandleLine(const std::string& line, int port);
    std::vector<std::string> NetworkAddresses() const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool initiated_ = false;
    std::thread thread_;
    std::string program_ = kDefaultProgram;
    AddressSource address_source_;
    int port_ = 0;
    std::string last_error_;
    int start_count_ = 0;

    BrokerProcess process_;
};
