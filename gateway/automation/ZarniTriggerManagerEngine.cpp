// The exchange with the trigger engine on the local broker: what is told to
// it, queued to the automation thread in the order of the changes, and what
// it asks for.

#include "ZarniTriggerManager.h"

#include <cstring>

#include "IAutomationHost.h"
#include "IIPCClient.h"
#include "JsonText.h"
#include "XDeviceDataPoint.h"
#include "XLog.h"
#include "ZarniIdentifiers.h"

// Gives the text sent in a result's "desc" field. Any value without a case here, such as
// E_TRIGGER_NOT_ENABLED (-3) or E_TRIGGER_EXECUTE_DELAY (1), is described as "unknown".
const char* ZarniTriggerManager::GetResultDescription(int result)
{
    switch (result) {
    case E_TRIGGER_EXECUTE_SUCCEED:
        return "succeed";
    case E_TRIGGER_NOT_EXISTS:
        return "trigger not exists";
    case E_TRIGGER_ID_INVALID:
        return "id invalid";
    default:
        return "unknown";
    }
}

// Serializes on the caller's thread and queues only the finished string, so the job does not
// depend on message after this returns. Jobs run in the order they are posted, so the engine sees
// changes in the order they were made. The topic and payload sizes are charged to the queue's byte
// bound.
void ZarniTriggerManager::Publish(const std::string& topic, const Json::Value& message)
{
    std::string payload = JsonText::Line(message);
    const size_t bytes = topic.size() + payload.size();
    worker_.Post([this, topic, payload] { Send(topic, payload); }, bytes);
}

// Runs on the automation thread and does not take the automation lock. It is reached from queued
// jobs and from SendTriggerList.
void ZarniTriggerManager::Send(const std::string& topic, const std::string& payload)
{
    client_.Publish(topic, payload, 0, false);
}

// The message carries trigger_id, the action ("new" or "update") and the whole trigger under
// "trigger".
void ZarniTriggerManager::PublishTriggerUpdate(const ZarniTrigger& trigger, const char* action)
{
    Json::Value message;
    message["trigger_id"] = trigger.GetTriggerID();
    message["action"] = action;
    trigger.WriteToJson(message["trigger"], false);
    Publish(kTopicUpdate, message);
}

// A delete carries only the id and no trigger body.
void ZarniTriggerManager::IPCPublishDelTrigger(uint32_t id)
{
    Json::Value message;
    message["trigger_id"] = id;
    message["action"] = "delete";
    Publish(kTopicUpdate, message);
}

// msg_id echoes the engine's request. It is 0 when the request had none, and also for the delay
// notices that RunPlan sends.
void ZarniTriggerManager::IPCResponseExecuteResult(uint32_t msg_id, uint32_t trigger_id, int result)
{
    Json::Value message;
    message["msg_id"] = msg_id;
    message["trigger_id"] = trigger_id;
    message["result"] = result;
    message["desc"] = GetResultDescription(result);
    Publish(kTopicResult, message);
}

// ClaimList returns false while a list job is already waiting, which folds this request into that
// one. Otherwise due holds the earliest time the interval allows. If PostAt refuses the job,
// ListDropped gives the claim back so that a later request can queue again.
void ZarniTriggerManager::IPCPublishTriggerList()
{
    using Clock = EngineRequestBudget::Clock;
    Clock::time_point due;
    if (!requests_.ClaimList(Clock::now(), due)) {
        return;
    }
    // The list is built when the job runs, not when it is requested, so it reflects the triggers
    // at sending time.
    auto job = [this] {
        requests_.ListStarted(Clock::now());
        SendTriggerList();
    };
    if (!worker_.PostAt(due, job)) {
        requests_.ListDropped();
    }
}

// Sends one message per trigger. The first is marked "all" and the rest "add"; with 3 triggers
// that is "all", "add", "add". With an empty list nothing is sent.
void ZarniTriggerManager::SendTriggerList()
{
    std::vector<std::string> payloads;
    {
        // The payloads are built under the lock and sent after it is released, so no publish
        // happens while it is held.
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& trigger : triggers_) {
            Json::Value message;
            trigger->WriteToJson(message["triggers"].append(Json::Value(Json::objectValue)), false);
            message["action"] = payloads.empty() ? "all" : "add";
            payloads.push_back(JsonText::Line(message));
        }
    }
    XLOG_INFO("ZarniTriggerManager sends the list of %zu triggers", payloads.size());
    for (const std::string& payload : payloads) {
        Send(kTopicList, payload);
    }
}

// Runs on the publisher's thread. p2 must point to a vector of datapoint indexes, and at least one
// of p1 and p3 must be non-null for the host to describe the device.
void ZarniTriggerManager::OnZarniEvent(int event, void* p1, void* p2, void* p3)
{
    if (event != ZARNI_EVENT_DATAPOINTS_UPDATED || !p2 || (!p1 && !p3) || !host_) {
        return;
    }
    const auto& indexes = *static_cast<const std::vector<int>*>(p2);
    IAutomationHost::EventDevice device;
    XDeviceDataPoint points;
    if (!host_->DescribeEventDevice(p1, p3, device, points)) {
        return;
    }
    XLOG_DEBUG("Data Point Update for Trigger");
    Json::Value message;
    message["product_id"] = device.product_id;
    message["mac"] = device.mac;
    // Without points the message has only product_id and mac. An index the device does not have is
    // logged and left out, so the array can be shorter than indexes.
    if (device.has_points) {
        Json::Value& datapoints = message["datapoints"] = Json::Value(Json::arrayValue);
        for (int index : indexes) {
            const XDataPoint* point = points.GetDataPointByDPIndex(index);
            if (!point) {
                XLOG_WARN("Get data point error![index:%d]", index);
                continue;
            }
            point->WriteToJson(datapoints.append(Json::Value(Json::objectValue)));
        }
    }
    Publish(kTopicDataPointUpdate, message);
}

// Runs on the broker callback thread. Execute requests are only queued here; a publish request on
// the other topic asks for the list whatever its payload says.
void ZarniTriggerManager::OnIPCRecvMessage(const char* topic, const char* payload, int length)
{
    if (!topic || !payload || length < 0) {
        return;
    }
    std::string text(payload, static_cast<size_t>(length));
    if (strcmp(topic, kTopicExecute) == 0) {
        const size_t bytes = text.size();
        // The request's bytes are counted against the engine budget until its job starts. They are
        // released there, or right away if the queue refuses the job, so the budget counts only
        // requests still waiting.
        if (!requests_.Admit(bytes)) {
            return;
        }
        if (!worker_.Post(
                [this, text, bytes] {
                    requests_.Release(bytes);
                    OnRecvTopicTriggerExecute(text);
                },
                bytes)) {
            requests_.Release(bytes);
        }
    } else if (strcmp(topic, kTopicPublish) == 0) {
        XLOG_INFO("ZarniTriggerManager::OnRecvTopicTriggerPublish message: %s", text.c_str());
        IPCPublishTriggerList();
    }
}

// --- the broker link

int ZarniTriggerManager::ConnectToIPC() { return client_.Bind(this); }

void ZarniTriggerManager::UninitIPCInterface() { client_.Unbind(); }

// Subscribes on every connect, so the subscriptions are made again after a reconnect.
void ZarniTriggerManager::OnIPCConnect()
{
    client_.With([](IIPCClient& client) {
        client.SubscribeTopic(kTopicExecute, 0);
        client.SubscribeTopic(kTopicPublish, 0);
        return 0;
    });
}
