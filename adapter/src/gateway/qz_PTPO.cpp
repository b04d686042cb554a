/*
 * Drives the adapter's own firmware exchange with the gateway. A background thread wakes every
 * kCheckPeriodSeconds and publishes a firmware check when the local hour equals kCheckHour. The
 * gateway's operation calls can ask for a check at once, and a check result that passes its field
 * and version tests is handed to QZ_OTA::startUpgrade. stop_ is shared between stop() and the
 * thread under mutex_, and cv_ cuts the hourly wait short.
 */
#include "qz_PTPO.h"

#include <pthread.h>

#include <chrono>

#include "CheckedJson.h"
#include "LSC_Logger.h"
#include "AdapterClock.h"

qz_PTPO::qz_PTPO(GatewayPublisher& publisher, QZ_OTA& ota) : publisher_(publisher), ota_(ota) {}

// Stops and joins the thread before the members it reads are destroyed.
qz_PTPO::~qz_PTPO() { stop(); }

int qz_PTPO::init(const std::string& gwId)
{
    // A second init while the thread exists is refused with -1.
    if (thread_.joinable()) {
        return -1;
    }
    gwId_ = gwId;
    thread_ = std::thread(&qz_PTPO::checkLoop, this);
    return 0;
}

void qz_PTPO::stop()
{
    {
        // stop_ is set and notified under mutex_, so the loop cannot test the flag, miss this
        // notify and then sleep a full hour.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        cv_.notify_all();
    }
    // Joins only when a thread exists, so calling stop both explicitly and from the destructor is
    // harmless.
    if (thread_.joinable()) {
        thread_.join();
    }
}

// msgId is 15 for the nightly check, and callcode + 1, that is 2, for an answer to an operation
// call.
Json::Value qz_PTPO::firmwareCheck(int msgId, const Json::Value& mac, const Json::Value& productId)
{
    Json::Value check(Json::objectValue);
    check["msg_id"] = msgId;
    check["mac"] = mac;
    check["product_id"] = productId;
    check["type"] = 1;
    check["current_version"] = kVersion;
    check["identify"] = 120;
    return check;
}

void qz_PTPO::checkLoop()
{
    pthread_setname_np(pthread_self(), "tvm-ptpo");
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // The hour is tested before the first wait, so a thread started during the 2 o'clock hour
        // publishes at once.
        if (AdapterClock::HourAt(AdapterClock::Now()) == kCheckHour) {
            // The lock is released while publishing so that stop() never waits on a slow publish.
            lock.unlock();
            publisher_.publishToGateway("$zarni/ptp/" + gwId_ + "/firmware/check",
                                        firmwareCheck(15, Json::Value(gwId_), Json::Value(kProductId)));
            lock.lock();
        }
        cv_.wait_for(lock, std::chrono::seconds(kCheckPeriodSeconds), [this] { return stop_; });
    }
}

void qz_PTPO::handle_Ptpo_optcall(const Json::Value& payload, const std::string& pushTopic)
{
    long long callcode = 0;
    if (!CheckedJson::getInt(payload, "callcode", callcode)) {
        LSC_WARN("Message format is wrong.primary msg is: %s\n", CheckedJson::compact(payload).c_str());
        return;
    }
    // Only callcode 1 produces a reply, sent under pushTopic with the payload's mac and product_id
    // passed through as they are; callcode 2 is only logged and other codes are ignored.
    if (callcode == 1) {
        publisher_.publishToGateway(pushTopic + "/firmware/check",
                                    firmwareCheck(static_cast<int>(callcode + 1), payload["mac"], payload["product_id"]));
    } else if (callcode == 2) {
        LSC_INFO("ptpo optcall information:%s.\n", CheckedJson::compact(payload).c_str());
    }
}

void qz_PTPO::handle_check_result(const Json::Value& payload)
{
    long long fromVersion = 0;
    long long targetVersion = 0;
    std::string fromMd5;
    QZ_OTA::Request request;
    // All six fields must be present with these types; one missing or mistyped field drops the
    // whole answer.
    if (!CheckedJson::getInt(payload, "from_version", fromVersion) ||
        !CheckedJson::getInt(payload, "target_version", targetVersion) ||
        !CheckedJson::getString(payload, "from_version_md5", fromMd5) ||
        !CheckedJson::getString(payload, "target_version_md5", request.md5) ||
        !CheckedJson::getString(payload, "target_version_url", request.url) ||
        !CheckedJson::getInt(payload, "target_version_size", request.size)) {
        LSC_WARN("Message format is wrong.primary msg is: %s\n", CheckedJson::compact(payload).c_str());
        return;
    }
    // An upgrade needs both a different version and a different MD5; for example, from_version
    // 1051 with target_version 1051 stops here.
    if (fromVersion == targetVersion || fromMd5 == request.md5) {
        LSC_WARN("firmware check result does not allow an upgrade, from:%q target:%q.\n", fromVersion,
                 targetVersion);
        return;
    }
    // QZ_OTA decides whether to refuse (an upgrade already running, or a request it does not
    // accept); its result is not checked here.
    ota_.startUpgrade(request);
}
