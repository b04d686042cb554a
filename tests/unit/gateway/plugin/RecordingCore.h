/*
 * Implements both plug-in callback interfaces and turns each notification into a tagged Call,
 * appended under one mutex in arrival order. Tests read copies through Calls or CallsOf, or block
 * in WaitFor until enough calls with a tag have arrived. GetPTPGatewayStatus answers with whatever
 * SetStatus last stored, guarded by the same mutex.
 */
#pragma once

#include <json/value.h>

#include <mutex>
#include <string>
#include <vector>

#include "IPTPClientNotifyCallback.h"
#include "IPTPOAppNotifyCallback.h"
#include "WaitUntil.h"

// Stands in for the gateway core and the local-network client: records
// every call of the plug-in manager, in order.
class RecordingCore : public IPTPClientNotifyCallback, public IPTPOAppNotifyCallback {
public:
    // One recorded callback. "what" is its tag, such as "devices", "new" or "left".
    struct Call {
        std::string what;
        // Empty for callbacks that carry no plug-in id, namely "optevent" and "servertime".
        std::string ptp_id;
        // Filled only by "devices", "new" and "sync"; empty otherwise.
        std::vector<PTPDeviceRecord> devices;
        // The other arguments, by name.
        Json::Value detail;
    };

    // Returns a copy taken under the lock, so the caller can iterate while callbacks keep
    // appending.
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }

    // Moving out of the loop variable only empties the temporary copy from Calls; calls_ is
    // untouched and the order is kept.
    std::vector<Call> CallsOf(const std::string& what)
    {
        std::vector<Call> found;
        for (Call& call : Calls()) {
            if (call.what == what) {
                found.push_back(std::move(call));
            }
        }
        return found;
    }

    // Each check takes a fresh snapshot. The result is whatever WaitUntil reports within limit_ms,
    // waiting for at least count calls with this tag.
    bool WaitFor(const std::string& what, size_t count = 1, int limit_ms = 5000)
    {
        return WaitUntil([&] { return CallsOf(what).size() >= count; }, limit_ms);
    }

    // Sets what later GetPTPGatewayStatus calls return.
    void SetStatus(bool online, const std::string& mac)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        status_.online = online;
        status_.mac = mac;
    }

    void OnPTPNotifyDevices(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices) override
    {
        Record(Call{"devices", ptp_id, devices, Json::Value()});
    }
    void OnPTPNotifyDeviceNew(const std::string& ptp_id, const PTPDeviceRecord& device) override
    {
        // The single device is wrapped in a one-element vector, so tests read it as devices[0].
        Record(Call{"new", ptp_id, {device}, Json::Value()});
    }
    void OnPTPNotifyDeviceSync(const std::string& ptp_id, const std::vector<PTPDeviceRecord>& devices) override
    {
        Record(Call{"sync", ptp_id, devices, Json::Value()});
    }
    void OnPTPNotifyDeviceLeft(const std::string& ptp_id, const std::string& product_id,
                               const std::string& mac) override
    {
        Json::Value detail;
        detail["product_id"] = product_id;
        detail["mac"] = mac;
        // "left" has no device list, so its product id and MAC travel in detail.
        Record(Call{"left", ptp_id, {}, detail});
    }
    void OnPTPNotifyDeviceOffline(const std::string& ptp_id, const std::string& mac) override
    {
        Json::Value detail;
        detail["mac"] = mac;
        Record(Call{"offline", ptp_id, {}, detail});
    }
    void OnPTPNotifyDeviceOptResult(const std::string& ptp_id, const PTPOptResult& result) override
    {
        Json::Value detail;
        detail["msg_id"] = result.msg_id;
        detail["mac"] = result.mac;
        detail["opttype"] = result.opt_type;
        detail["code"] = result.code;
        detail["desc"] = result.desc;
        Record(Call{"optresult", ptp_id, {}, detail});
    }
    void OnPTPNotifyFirmwareCheck(const std::string& ptp_id, const PTPFirmwareCheck& check) override
    {
        Json::Value detail;
        detail["msg_id"] = check.msg_id;
        detail["mac"] = check.mac;
        detail["product_id"] = check.product_id;
        detail["type"] = check.type;
        detail["current_version"] = check.current_version;
        detail["identify"] = check.identify;
        Record(Call{"fwcheck", ptp_id, {}, detail});
    }
    void OnPTPNotifyFirmwareReport(const std::string& ptp_id, const PTPFirmwareReport& report) override
    {
        // Stores the report's own document as the detail, unchanged.
        Record(Call{"fwreport", ptp_id, {}, report.document});
    }
    void OnPTPNotifyCustomMsg(const std::string& ptp_id, const PTPCustomMessage& message) override
    {
        Json::Value detail;
        detail["type"] = message.type;
        detail["body"] = message.body;
        Record(Call{"custom", ptp_id, {}, detail});
    }
    // Has no plug-in id, so ptp_id is recorded as "".
    void OnPTPNotifyOptEvent(int event_code, const std::string* param1) override
    {
        Json::Value detail;
        detail["eventcode"] = event_code;
        // A null param1 becomes a JSON null, which tests can tell apart from an empty string.
        detail["param1"] = param1 ? Json::Value(*param1) : Json::Value();
        Record(Call{"optevent", "", {}, detail});
    }
    void OnPTPNotifyPluginRemoved(const std::string& ptp_id) override { Record(Call{"removed", ptp_id, {}, {}}); }
    void OnPTPRequestServerTime() override { Record(Call{"servertime", "", {}, {}}); }
    // Read under the lock because SetStatus may run on another thread.
    PTPGatewayStatus GetPTPGatewayStatus() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return status_;
    }

    // Both PTPO callbacks keep the owning client under "owner".
    void OnPTPONotifyRemove(const std::string& owner_client, const std::string& ptp_id) override
    {
        Json::Value detail;
        detail["owner"] = owner_client;
        Record(Call{"ptpo_removed", ptp_id, {}, detail});
    }
    void OnPTPONotifyOptResult(const std::string& owner_client, const std::string& ptp_id, const std::string& msg_id,
                               int code) override
    {
        Json::Value detail;
        detail["owner"] = owner_client;
        detail["msg_id"] = msg_id;
        detail["code"] = code;
        Record(Call{"ptpo_optresult", ptp_id, {}, detail});
    }

private:
    // The only writer of calls_. All callbacks pass through here, so the order matches arrival
    // order.
    void Record(Call call)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(std::move(call));
    }

    // Guards calls_ and status_ together.
    std::mutex mutex_;
    std::vector<Call> calls_;
    PTPGatewayStatus status_;
};
