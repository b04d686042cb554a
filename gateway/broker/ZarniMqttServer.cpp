/*
 * Keeps the local broker alive on a thread of its own. StartMqttServer launches ServerMain, which
 * loops while running_ is set: it builds the configuration from the properties, writes the ACL and
 * config files, and RunBroker starts one child and reads its log lines until its output ends. A
 * readiness line plus a successful loopback connection sets initiated_ and wakes waiters. A dead
 * child is restarted after a growing delay, while a change of addresses restarts it at once. One
 * mutex guards the flags, program, address source, port, last error and start count, and changed_
 * announces their changes.
 */
#include "SettingKeys.h"
#include "ZarniMqttServer.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "AtomicFile.h"
#include "BrokerPidFile.h"
#include "LocalAddresses.h"
#include "Property.h"
#include "RunDirectory.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kLoopback[] = "127.0.0.1";

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string DescribeStatus(int status)
{
    // -1 stands for a status that could not be read; other values are decoded with the wait
    // macros, signal first.
    if (status == -1) {
        return "an unknown status";
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

// The broker may run as another user: the rules file must be readable by
// it. Opened without following links, so a planted name cannot redirect it.
bool MakeReadableByAll(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    // Only a regular file owned by this process's effective user is changed, to 0644: owner
    // read-write, everyone else read-only.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && fchmod(fd, 0644) == 0;
    close(fd);
    return ok;
}

} // namespace

ZarniMqttServer* ZarniMqttServer::GetInstance()
{
    static ZarniMqttServer g_the_server;
    return &g_the_server;
}

ZarniMqttServer::ZarniMqttServer() = default;

ZarniMqttServer::~ZarniMqttServer() { StopMqttServer(); }

void ZarniMqttServer::SetBrokerProgram(const std::string& path)
{
    std::lock_guard<std::mutex> guard(mutex_);
    program_ = path;
}

void ZarniMqttServer::SetAddressSource(AddressSource source)
{
    std::lock_guard<std::mutex> guard(mutex_);
    address_source_ = std::move(source);
}

std::vector<std::string> ZarniMqttServer::NetworkAddresses() const
{
    AddressSource source;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The source is copied under the lock and called outside it, so a slow source never holds
        // the lock.
        source = address_source_;
    }
    return source ? source() : LocalAddresses::Ipv4();
}

std::optional<BrokerProcess::Account> ZarniMqttServer::BrokerAccount()
{
    if (geteuid() != 0) {
        return std::nullopt;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwnam_r returns 0 with found still null when the user does not exist, hence both tests.
    if (getpwnam_r(kBrokerUser, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        XLOG_WARN("Zarni mqtt server: no user %s to run the broker as.", kBrokerUser);
        return std::nullopt;
    }
    return BrokerProcess::Account{found->pw_uid, found->pw_gid};
}

bool ZarniMqttServer::IsMasterAcceptingSlaves()
{
    int run_mode = 0;
    int slave_allow = 0;
    Property::GetInstance()->GetProperty(PropertyKey::kRunMode, run_mode, 0);
    Property::GetInstance()->GetProperty(PropertyKey::kSlaveAllow, slave_allow, 0);
    // Missing properties read as 0, so the network listeners open only when slave-allow is 1 and
    // run mode is 0.
    return run_mode == 0 && slave_allow == 1;
}

MqttBrokerConfig ZarniMqttServer::BuildConfig() const
{
    MqttBrokerConfig config;
    Property::GetInstance()->GetProperty(PropertyKey::kPtpPort, config.port, kDefaultPort);
    // A missing property takes kDefaultPort; a stored 0 or 70000 is replaced by it too.
    if (config.port <= 0 || config.port > 65535) {
        XLOG_ERROR("Zarni mqtt server port %d is out of range, using %d.", config.port, kDefaultPort);
        config.port = kDefaultPort;
    }
    config.acl_file = RunDirectory::File(kAclFileName);
    if (IsMasterAcceptingSlaves()) {
        config.network_addresses = NetworkAddresses();
    }
    return config;
}

int ZarniMqttServer::StartMqttServer()
{
    std::lock_guard<std::mutex> guard(mutex_);
    running_ = true;
    // A broker already running stays initiated: clearing the flag would
    // make a caller wait for a start that never comes.
    if (thread_.joinable()) {
        XLOG_INFO("mqtt server already started.");
        return 0;
    }
    // A fresh thread starts not initiated and with no stale error, so WaitServerInitiated reports
    // only this start's failure.
    initiated_ = false;
    last_error_.clear();
    thread_ = std::thread(&ZarniMqttServer::ServerMain, this);
    XLOG_INFO("mqtt server thread started.");
    return 0;
}

int ZarniMqttServer::StopMqttServer()
{
    XLOG_INFO("Try stop Zarni mqtt server...");
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!running_) {
            XLOG_INFO("Zarni mqtt server already stoped.");
            return 1;
        }
        running_ = false;
        initiated_ = false;
        // The thread is moved out under the lock and joined outside it, since ServerMain takes the
        // same lock.
        thread = std::move(thread_);
    }
    changed_.notify_all();
    // No child starts once running_ is clear, so this one is the last.
    process_.Signal(SIGTERM);
    // SIGTERM first, then up to kStopGraceMs (5 s) for the child to be reaped before SIGKILL.
    if (!process_.WaitReaped(kStopGraceMs)) {
        XLOG_WARN("Zarni mqtt server did not end within %d ms, killing it.", kStopGraceMs);
        process_.Signal(SIGKILL);
    }
    if (thread.joinable()) {
        thread.join();
    }
    XLOG_INFO("Zarni mqtt server stoped.");
    return 0;
}

int ZarniMqttServer::IsServerInitiated() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return initiated_ ? 1 : 0;
}

int ZarniMqttServer::WaitServerInitiated(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait ends early when a stop clears running_, and the call then returns -1 as on a
    // timeout.
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return initiated_ || !running_; });
    if (initiated_) {
        return 0;
    }
    XLOG_ERROR("Zarni mqtt server start error!...not ready on port %d after %d ms. %s", port_, timeout_ms,
               last_error_.c_str());
    return -1;
}

pid_t ZarniMqttServer::GetBrokerPid() { return process_.pid(); }

int ZarniMqttServer::GetStartCount() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return start_count_;
}

bool ZarniMqttServer::IsRunning() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return running_;
}

bool ZarniMqttServer::WaitWhileRunning(int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running_; });
    return running_;
}

void ZarniMqttServer::ServerMain()
{
    pthread_setname_np(pthread_self(), "qhb-broker");
    // The restart delays run 1 s, 2 s, 4 s, 8 s and 16 s, then 30 s each time after that, because
    // the next 32 s is capped at kMaxRestartDelayMs.
    int delay_ms = kFirstRestartDelayMs;
    while (IsRunning()) {
        // Built afresh each round, so changed properties take effect at the broker's next start.
        MqttBrokerConfig config = BuildConfig();
        bool watch_addresses = IsMasterAcceptingSlaves();
        Clock::time_point started = Clock::now();
        // A write failure skips the start and counts as a short run, so it too waits out the
        // growing delay.
        bool new_addresses = WriteFiles(config) && RunBroker(config, watch_addresses);
        if (!IsRunning()) {
            break;
        }
        // An address change is no failure: the broker starts again at once, with the delay reset.
        if (new_addresses) {
            delay_ms = kFirstRestartDelayMs;
            continue;
        }
        // A child that lived 60 s or more resets the delay to 1 s before this wait.
        if (Clock::now() - started >= std::chrono::milliseconds(kStableRunMs)) {
            delay_ms = kFirstRestartDelayMs;
        }
        XLOG_WARN("Zarni mqtt server is down, restart in %d ms.", delay_ms);
        if (!WaitWhileRunning(delay_ms)) {
            break;
        }
        delay_ms = std::min(delay_ms * 2, kMaxRestartDelayMs);
    }
}

bool ZarniMqttServer::WriteFiles(const MqttBrokerConfig& config)
{
    std::string error;
    std::string acl_path = config.acl_file;
    std::string config_path = RunDirectory::File(kConfigFileName);
    // ACL first, then the configuration that names it, each written atomically and made readable;
    // the chain stops at the first step that fails.
    if (!AtomicFile::Replace(acl_path, MqttBrokerConfig::AclText(), error) || !MakeReadableByAll(acl_path) ||
        !AtomicFile::Replace(config_path, config.ConfigText(), error) || !MakeReadableByAll(config_path)) {
        std::lock_guard<std::mutex> guard(mutex_);
        last_error_ = "Cannot write the broker configuration in " + RunDirectory::Path() + ": " + error;
        XLOG_ERROR("Zarni mqtt server start error!...%s", last_error_.c_str());
        return false;
    }
    return true;
}

bool ZarniMqttServer::RunBroker(const MqttBrokerConfig& config, bool watch_addresses)
{
    std::string error;
    const std::optional<BrokerProcess::Account> account = BrokerAccount();
    BrokerPidFile pid_file(RunDirectory::File(kPidFileName));
    std::vector<std::string> command;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // program_ may change from another thread, so it is read under the lock.
        command = {program_, "-c", RunDirectory::File(kConfigFileName)};
    }
    pid_file.EndLeftOver(command);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Checked with the start under one lock: a stop either sees this
        // child or prevents it.
        if (!running_) {
            return false;
        }
        // Stored under the lock for WaitServerInitiated's error message.
        port_ = config.port;
        if (!process_.Start(command, error, account)) {
            last_error_ = error;
            XLOG_ERROR("Zarni mqtt server start error!...%s", error.c_str());
            return false;
        }
        ++start_count_;
    }
    pid_file.Record(process_.pid());
    XLOG_INFO("Zarni mqtt server broker pid %d, loopback listener on port %d.", process_.pid(), config.port);
    for (const std::string& address : config.network_addresses) {
        XLOG_INFO("Zarni mqtt server listener for slave gateways on %s:%d, topics %s only.", address.c_str(),
                  config.port, MqttBrokerConfig::kSlaveTopics);
    }

    bool new_addresses = false;
    // The first address check comes kAddressCheckMs (30 s) after the start.
    Clock::time_point next_check = Clock::now() + std::chrono::milliseconds(kAddressCheckMs);
    for (;;) {
        // -1 when addresses are not watched; otherwise the time left until the next check, 0 when
        // that time has already passed.
        int wait_ms = -1;
        if (watch_addresses) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_check - Clock::now());
            wait_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        std::string line;
        BrokerProcess::ReadResult result = process_.ReadLine(line, wait_ms);
        if (result == BrokerProcess::ReadResult::kEnd) {
            break;
        }
        if (result == BrokerProcess::ReadResult::kLine) {
            HandleLine(line, config.port);
            continue;
        }
        // Any other read result is taken as the wait ending: the next check is set 30 s later and
        // the addresses are compared.
        next_check = Clock::now() + std::chrono::milliseconds(kAddressCheckMs);
        // The lists are compared sorted. After the one SIGTERM the loop keeps reading until the
        // child's output ends, so its last lines are still handled.
        if (!new_addresses && NetworkAddresses() != config.network_addresses) {
            XLOG_INFO("Zarni mqtt server: this box's addresses changed, restarting the broker.");
            new_addresses = true;
            process_.Signal(SIGTERM);
        }
    }
    int status = process_.WaitExit();
    pid_file.Remove();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Cleared whenever a child ends, so IsServerInitiated reports 0 until the next child
        // announces itself.
        initiated_ = false;
    }
    changed_.notify_all();
    // A child ended by a stop is not logged as a failure.
    if (IsRunning()) {
        XLOG_ERROR("Zarni mqtt server broker ended with %s.", DescribeStatus(status).c_str());
    }
    return new_addresses;
}

void ZarniMqttServer::HandleLine(const std::string& line, int port)
{
    // The last Error line becomes the reason that WaitServerInitiated logs on a timeout.
    if (StartsWith(line, "Error")) {
        XLOG_ERROR("mosquitto: %s", line.c_str());
        std::lock_guard<std::mutex> guard(mutex_);
        last_error_ = line;
        return;
    }
    if (StartsWith(line, "Warning")) {
        XLOG_WARN("mosquitto: %s", line.c_str());
        return;
    }
    XLOG_DEBUG("mosquitto: %s", line.c_str());
    // Only a line such as "mosquitto version X running" marks the start; every other line is only
    // logged at debug level.
    if (!StartsWith(line, "mosquitto version ") || !EndsWith(line, " running")) {
        return;
    }
    // Its own word is not enough: the port must take connections.
    if (ZarniCore_Utils::CheckMqttCanConnect(kLoopback, static_cast<int>(sizeof(kLoopback) - 1), port) != 0) {
        XLOG_ERROR("Zarni mqtt server runs but port %d takes no connection.", port);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        initiated_ = true;
    }
    changed_.notify_all();
    XLOG_INFO("Zarni mqtt server listening on port %d.", port);
}
