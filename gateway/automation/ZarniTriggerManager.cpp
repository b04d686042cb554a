#include "ZarniTriggerManager.h"

#include <algorithm>
#include <cstring>

#include "IAutomationHost.h"
#include "IIPCClient.h"
#include "JsonText.h"
#include "XByteBuf.h"
#include "XDeviceDataPoint.h"
#include "XLog.h"
#include "ZarniEventCenter.h"
#include "ZarniEventListener.h"
#include "ZarniIdentifiers.h"
#include "ZarniLinkageAction.h"
#include "ZarniRandom.h"
#include "ZarniResult.h"

namespace {
constexpr int kNotExists = 4;
constexpr int kDuplicateWindowSeconds = 60;
} // namespace

struct ZarniTriggerManager::RunStep {
    enum Kind { kBegin, kAction, kEnd, kDelayed, kSkipped };
    Kind kind;
    uint32_t trigger_id;
    std::unique_ptr<ZarniBaseAction> action;
    const char* skipped = nullptr;
};

// A trigger whose actions are being walked, or a linkage action whose ids
// are: next is the position reached.
struct ZarniTriggerManager::Frame {
    const ZarniTrigger* trigger;
    const std::vector<uint32_t>* links;
    size_t next;
};

ZarniTriggerManager::ZarniTriggerManager(std::mutex& lock, ModuleDatabase* store, IAutomationHost* host,
                                         AutomationClock clock)
    : lock_(lock), store_(store), host_(host), clock_(std::move(clock))
{
}

ZarniTriggerManager::~ZarniTriggerManager() { Stop(); }

void ZarniTriggerManager::Start()
{
    worker_.Start();
    std::lock_guard<std::mutex> guard(listener_mutex_);
    if (listener_) {
        return;
    }
    listener_ = ZarniEventCenter::GetInstance()->QueryZarniEventListener();
    if (listener_) {
        listener_->SetListenerCallback(this);
        listener_->SubscribeEvent(ZARNI_EVENT_DATAPOINTS_UPDATED);
    }
}

void ZarniTriggerManager::Stop()
{
    ZarniEventListener* listener = nullptr;
    {
        std::lock_guard<std::mutex> guard(listener_mutex_);
        std::swap(listener, listener_);
    }
    if (listener) {
        if (ZarniEventCenter* centre = ZarniEventCenter::GetInstanceOnly()) {
            centre->FreeZarniEventListener(listener);
        }
    }
    worker_.Stop();
    UninitIPCInterface();
    std::lock_guard<std::mutex> guard(lock_);
    ClearTriggers();
}

// --- the list

bool ZarniTriggerManager::FindTrigger(uint32_t id, ZarniTrigger** out) const
{
    for (const auto& trigger : triggers_) {
        if (trigger->GetTriggerID() == id) {
            if (out) {
                *out = trigger.get();
            }
            return true;
        }
    }
    return false;
}

bool ZarniTriggerManager::FindTriggerForName(const std::string& name, ZarniTrigger** out) const
{
    for (const auto& trigger : triggers_) {
        if (trigger->GetName() == name) {
            if (out) {
                *out = trigger.get();
            }
            return true;
        }
    }
    return false;
}

int ZarniTriggerManager::GetTrigger(int index, ZarniTrigger** out) const
{
    if (index < 0 || index >= GetTriggerCount()) {
        return -1;
    }
    if (out) {
        *out = triggers_[static_cast<size_t>(index)].get();
    }
    return 0;
}

int ZarniTriggerManager::ReadNewTrigger(XByteBuf& body, std::unique_ptr<ZarniTrigger>& created,
                                        ZarniTrigger** duplicate_of, uint32_t& drawn_id)
{
    // 0 is no trigger to the engine; the presets' ids are the settings'.
    do {
        drawn_id = ZarniRandom::GetRandomUINT32();
    } while (drawn_id == 0 || IsPreset(drawn_id));
    if (FindTrigger(drawn_id, nullptr)) {
        return kIdCollision;
    }
    auto trigger = std::make_unique<ZarniTrigger>(drawn_id, clock_.NowText());
    if (trigger->ReadFromXByte(body, NowSeconds()) != 0) {
        return ZARNI_ERR_MALFORMED;
    }
    const int64_t created_at = AutomationClock::Parse(trigger->GetCreateDate());
    for (const auto& existing : triggers_) {
        if (existing->GetName() != trigger->GetName()) {
            continue;
        }
        const int64_t seconds = created_at - AutomationClock::Parse(existing->GetCreateDate());
        XLOG_INFO("TopicTriggerAdd the former and the lattersec:%d", static_cast<int>(seconds));
        if (seconds >= 0 && seconds < kDuplicateWindowSeconds) {
            if (duplicate_of) {
                *duplicate_of = existing.get();
            }
            return kDuplicate;
        }
    }
    created = std::move(trigger);
    return kCreated;
}

ModuleDatabase::TriggerRow ZarniTriggerManager::RowOf(const ZarniTrigger& trigger) const
{
    ModuleDatabase::TriggerRow row;
    row.id = trigger.GetTriggerID();
    row.enable = trigger.IsEnable();
    row.name = trigger.GetName();
    row.extend_data = trigger.GetExtendData();
    Json::Value settings;
    trigger.WriteToJson(settings, true);
    row.settings = JsonText::Compact(settings);
    row.create_date = trigger.GetCreateDate();
    return row;
}

std::unique_ptr<ZarniTrigger> ZarniTriggerManager::CopyTrigger(const ZarniTrigger& trigger) const
{
    auto copy = std::make_unique<ZarniTrigger>(trigger.GetTriggerID(), trigger.GetCreateDate());
    copy->SetName(trigger.GetName());
    copy->SetEnable(trigger.IsEnable());
    const std::vector<unsigned char>& extend = trigger.GetExtendData();
    copy->SetExtendData(extend.data(), static_cast<uint16_t>(extend.size()));
    Json::Value json;
    trigger.WriteToJson(json, true);
    copy->ReadFromJson(json);
    return copy;
}

int ZarniTriggerManager::AddTriggers(std::vector<std::unique_ptr<ZarniTrigger>>& triggers)
{
    if (!store_) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    std::vector<ModuleDatabase::TriggerRow> rows;
    for (const auto& trigger : triggers) {
        rows.push_back(RowOf(*trigger));
    }
    int rc = store_->InsertTriggersToDatabase(rows);
    if (rc != 0) {
        return rc;
    }
    for (auto& trigger : triggers) {
        IPCPublishAddNewTrigger(*trigger);
        triggers_.push_back(std::move(trigger));
    }
    triggers.clear();
    return 0;
}

std::vector<int> ZarniTriggerManager::ReplaceTriggers(std::vector<std::unique_ptr<ZarniTrigger>>& replacements)
{
    std::vector<int> results(replacements.size(), ZARNI_ERR_BAD_ARGUMENT);
    std::vector<size_t> known;
    std::vector<ModuleDatabase::TriggerRow> rows;
    for (size_t i = 0; i < replacements.size(); ++i) {
        if (FindTrigger(replacements[i]->GetTriggerID(), nullptr)) {
            known.push_back(i);
            rows.push_back(RowOf(*replacements[i]));
        }
    }
    const int rc = rows.empty() ? 0 : store_ ? store_->UpdateTriggersInDatabase(rows) : ZARNI_ERR_DB_NOT_OPEN;
    for (size_t i : known) {
        results[i] = rc;
        if (rc != 0) {
            continue;
        }
        const uint32_t id = replacements[i]->GetTriggerID();
        auto it = std::find_if(triggers_.begin(), triggers_.end(),
                               [id](const auto& trigger) { return trigger->GetTriggerID() == id; });
        *it = std::move(replacements[i]);
        IPCPublishTriggerUpdate(**it);
    }
    replacements.clear();
    return results;
}

int ZarniTriggerManager::DeleteTriggers(const std::vector<uint32_t>& ids, std::vector<uint32_t>& removed)
{
    std::vector<uint32_t> to_delete;
    for (uint32_t id : ids) {
        if (!IsPreset(id) && std::find(to_delete.begin(), to_delete.end(), id) == to_delete.end()) {
            to_delete.push_back(id);
        }
    }
    if (to_delete.empty()) {
        return 0;
    }
    if (!store_) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    int rc = store_->DeleteBatchTriggerFromDatabase(to_delete);
    if (rc != 0) {
        return rc;
    }
    for (uint32_t id : to_delete) {
        if (DelTrigger(id) == 0) {
            removed.push_back(id);
        }
        TriggersTriggerDel(id);
    }
    return 0;
}

int ZarniTriggerManager::AddNewTrigger(uint32_t id, ZarniTrigger** out) { return AddTrigger(id, out, true); }

int ZarniTriggerManager::AddTrigger(uint32_t id, ZarniTrigger** out, bool tell_engine)
{
    ZarniTrigger* existing = nullptr;
    if (!FindTrigger(id, &existing)) {
        triggers_.push_back(std::make_unique<ZarniTrigger>(id, clock_.NowText()));
        existing = triggers_.back().get();
        if (tell_engine) {
            IPCPublishAddNewTrigger(*existing);
        }
    }
    if (out) {
        *out = existing;
    }
    return 0;
}

int ZarniTriggerManager::DelTrigger(uint32_t id)
{
    auto it = std::find_if(triggers_.begin(), triggers_.end(),
                           [id](const auto& trigger) { return trigger->GetTriggerID() == id; });
    if (it == triggers_.end()) {
        return kNotExists;
    }
    triggers_.erase(it);
    IPCPublishDelTrigger(id);
    return 0;
}

void ZarniTriggerManager::ClearTriggers() { triggers_.clear(); }

void ZarniTriggerManager::TriggersTriggerDel(uint32_t id)
{
    std::vector<std::unique_ptr<ZarniTrigger>> edited;
    for (const auto& trigger : triggers_) {
        Json::Value json;
        trigger->WriteToJson(json, true);
        Json::Value& actions = json["actions"];
        bool changed = false;
        for (Json::ArrayIndex i = actions.size(); i-- > 0;) {
            Json::Value& action = actions[i];
            if (!action["type"].isInt() || action["type"].asInt() != E_ACTION_LINKAGE ||
                !action["triggers"].isArray()) {
                continue;
            }
            Json::Value& ids = action["triggers"];
            for (Json::ArrayIndex j = ids.size(); j-- > 0;) {
                if (ids[j].isUInt() && ids[j].asUInt() == id) {
                    Json::Value gone;
                    ids.removeIndex(j, &gone);
                    changed = true;
                }
            }
            if (ids.empty()) {
                Json::Value gone;
                actions.removeIndex(i, &gone);
            }
        }
        if (changed) {
            auto copy = CopyTrigger(*trigger);
            copy->ReadFromJson(json);
            edited.push_back(std::move(copy));
        }
    }
    ReplaceTriggers(edited);
}

void ZarniTriggerManager::TriggersDeviceDel(const std::string& product_id, const std::string& mac)
{
    XLOG_INFO("ZarniTriggerManager::TriggersDeviceDel %s:%s", product_id.c_str(), mac.c_str());
    std::vector<std::unique_ptr<ZarniTrigger>> edited;
    for (const auto& trigger : triggers_) {
        Json::Value json;
        trigger->WriteToJson(json, true);
        bool changed = false;
        for (const char* list : {"actions", "conditions"}) {
            Json::Value& elements = json[list];
            for (Json::ArrayIndex i = elements.size(); i-- > 0;) {
                const Json::Value& element_mac = elements[i]["mac"];
                if (element_mac.isString() && element_mac.asString() == mac) {
                    Json::Value gone;
                    elements.removeIndex(i, &gone);
                    changed = true;
                }
            }
        }
        if (changed) {
            auto copy = CopyTrigger(*trigger);
            copy->ReadFromJson(json);
            edited.push_back(std::move(copy));
        }
    }
    ReplaceTriggers(edited);
}

int ZarniTriggerManager::LoadTriggersFromDatabase()
{
    if (!store_) {
        return ZARNI_ERR_DB_NOT_OPEN;
    }
    std::lock_guard<std::mutex> guard(lock_);
    ClearTriggers();
    std::vector<ModuleDatabase::TriggerRow> rows;
    int rc = store_->LoadTriggersFromDatabase(rows);
    for (const ModuleDatabase::TriggerRow& row : rows) {
        ZarniTrigger* trigger = nullptr;
        // The engine gets the whole list once the load is done.
        AddTrigger(row.id, &trigger, false);
        if (!row.create_date.empty()) {
            trigger->SetCreateDate(row.create_date);
        }
        trigger->SetEnable(row.enable);
        if (!row.extend_data.empty()) {
            trigger->SetExtendData(row.extend_data.data(), static_cast<uint16_t>(row.extend_data.size()));
        }
        trigger->SetName(row.name);
        Json::Value settings;
        if (JsonText::Parse(row.settings, settings)) {
            trigger->ReadFromJson(settings);
        }
    }
    QueueTriggerList();
    return rc;
}

// --- runs

std::vector<ZarniTriggerManager::RunStep> ZarniTriggerManager::PlanRun(const ZarniTrigger* first,
                                                                       const std::vector<uint32_t>* links)
{
    std::vector<RunStep> steps;
    std::vector<uint32_t> visited;
    std::vector<Frame> stack;
    if (first) {
        visited.push_back(first->GetTriggerID());
        steps.push_back({RunStep::kBegin, first->GetTriggerID(), nullptr});
        stack.push_back({first, nullptr, 0});
    } else if (links) {
        stack.push_back({nullptr, links, 0});
    }
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.links) {
            if (frame.next == frame.links->size()) {
                stack.pop_back();
                continue;
            }
            const uint32_t id = (*frame.links)[frame.next++];
            VisitLinked(id, visited, steps, stack);
            continue;
        }
        const auto& actions = frame.trigger->GetActionList();
        if (frame.next == actions.size()) {
            steps.push_back({RunStep::kEnd, frame.trigger->GetTriggerID(), nullptr});
            stack.pop_back();
            continue;
        }
        const ZarniBaseAction& action = *actions[frame.next++];
        if (action.GetActionType() == E_ACTION_LINKAGE) {
            stack.push_back({nullptr, &static_cast<const ZarniLinkageAction&>(action).GetTriggerIDs(), 0});
        } else {
            steps.push_back({RunStep::kAction, frame.trigger->GetTriggerID(), action.Clone()});
        }
    }
    return steps;
}

bool ZarniTriggerManager::VisitLinked(uint32_t id, std::vector<uint32_t>& visited, std::vector<RunStep>& steps,
                                      std::vector<Frame>& stack)
{
    ZarniTrigger* trigger = nullptr;
    if (!FindTrigger(id, &trigger)) {
        return false;
    }
    if (!trigger->IsEnable()) {
        XLOG_INFO("trigger is not enable.");
        steps.push_back({RunStep::kSkipped, id, nullptr, "link skipped: disabled"});
        return false;
    }
    // A trigger reached twice in one run (a cycle, or a diamond) runs once.
    if (std::find(visited.begin(), visited.end(), id) != visited.end()) {
        XLOG_INFO("ZarniTriggerManager trigger %u already ran in this linkage", id);
        steps.push_back({RunStep::kSkipped, id, nullptr, "link skipped: already run"});
        return false;
    }
    visited.push_back(id);
    if (trigger->HaveCondition(E_CONDITION_DELAY_TRIGGER)) {
        XLOG_INFO("E_CONDITION_DELAY_TRIGGER");
        steps.push_back({RunStep::kDelayed, id, nullptr});
        return false;
    }
    steps.push_back({RunStep::kBegin, id, nullptr});
    stack.push_back({trigger, nullptr, 0});
    return true;
}

AutomationTrace::Run ZarniTriggerManager::NewRun(AutomationTrace::Origin origin, const ZarniTrigger* trigger,
                                                 int64_t now)
{
    AutomationTrace::Run run;
    run.time = now;
    run.origin = origin;
    if (trigger) {
        run.trigger_id = trigger->GetTriggerID();
        run.name = trigger->GetName();
    }
    return run;
}

namespace {

const char* Outcome(int type, int result)
{
    if (type == E_ACTION_CATEGORY) {
        return result == 0                                 ? "sets handed to the plug-ins"
               : result == ZARNI_ERR_NO_DEVICE_IN_CATEGORY ? "empty category"
                                                           : "plug-in refused";
    }
    return result == 0 ? "set handed to the plug-in" : result == 1 ? "no device" : "plug-in refused";
}

} // namespace

void ZarniTriggerManager::RunPlan(std::vector<RunStep>& steps, AutomationTrace::Run run)
{
    for (RunStep& step : steps) {
        switch (step.kind) {
        case RunStep::kBegin:
            XLOG_INFO("ZarniTrigger %lu execute begin", static_cast<unsigned long>(step.trigger_id));
            break;
        case RunStep::kEnd:
            XLOG_INFO("ZarniTrigger %lu execute end", static_cast<unsigned long>(step.trigger_id));
            break;
        case RunStep::kAction: {
            const int rc = host_ ? step.action->Execute(*host_) : ZARNI_ERR_NO_CORE;
            run.actions.push_back(
                {step.trigger_id, step.action->GetActionType(), Outcome(step.action->GetActionType(), rc)});
            break;
        }
        case RunStep::kDelayed:
            IPCResponseExecuteResult(0, step.trigger_id, E_TRIGGER_EXECUTE_DELAY);
            run.actions.push_back({step.trigger_id, E_ACTION_LINKAGE, "link skipped: delayed"});
            break;
        case RunStep::kSkipped:
            run.actions.push_back({step.trigger_id, E_ACTION_LINKAGE, step.skipped});
            break;
        }
    }
    trace_.Add(std::move(run));
}

int ZarniTriggerManager::ExecuteForApp(uint32_t id)
{
    std::vector<RunStep> steps;
    AutomationTrace::Run run;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ZarniTrigger* trigger = nullptr;
        if (!FindTrigger(id, &trigger)) {
            return kAppUnknown;
        }
        if (!trigger->IsEnable()) {
            XLOG_INFO("trigger is not enable!");
            return kAppDisabled;
        }
        run = NewRun(AutomationTrace::kApp, trigger, clock_.Now());
        if (trigger->HaveCondition(E_CONDITION_DELAY_TRIGGER)) {
            XLOG_INFO("E_CONDITION_DELAY_TRIGGER");
            steps.push_back({RunStep::kDelayed, id, nullptr});
        } else {
            steps = PlanRun(trigger, nullptr);
        }
    }
    RunPlan(steps, std::move(run));
    return kAppExecuted;
}

void ZarniTriggerManager::ExecuteLinkage(const std::vector<uint32_t>& ids)
{
    std::vector<RunStep> steps;
    {
        std::lock_guard<std::mutex> guard(lock_);
        steps = PlanRun(nullptr, &ids);
    }
    RunPlan(steps, NewRun(AutomationTrace::kLinkage, nullptr, clock_.Now()));
}

void ZarniTriggerManager::OnRecvTopicTriggerExecute(const std::string& payload)
{
    XLOG_INFO("ZarniTriggerManager::OnRecvTopicTriggerExecute message: %s", payload.c_str());
    Json::Value request;
    if (!JsonText::ParseObject(payload, request)) {
        return;
    }
    const Json::Value& id_value = request["trigger_id"];
    if (!id_value.isUInt()) {
        XLOG_WARN("ZarniTriggerManager::OnRecvTopicTriggerExecute trigger id unknown");
        return;
    }
    const uint32_t id = id_value.asUInt();
    const uint32_t msg_id = request["msg_id"].isUInt() ? request["msg_id"].asUInt() : 0;
    if (id == 0) {
        XLOG_WARN("ZarniTriggerManager::OnRecvTopicTriggerExecute trigger id ZERO");
        IPCResponseExecuteResult(msg_id, 0, E_TRIGGER_ID_INVALID);
        return;
    }
    std::vector<RunStep> steps;
    AutomationTrace::Run run;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ZarniTrigger* trigger = nullptr;
        if (!FindTrigger(id, &trigger)) {
            XLOG_WARN("ZarniTriggerManager::OnRecvTopicTriggerExecute can not find trigger %u", id);
            IPCResponseExecuteResult(msg_id, id, E_TRIGGER_NOT_EXISTS);
            return;
        }
        if (!trigger->IsEnable()) {
            IPCResponseExecuteResult(msg_id, id, E_TRIGGER_NOT_ENABLED);
            return;
        }
        run = NewRun(AutomationTrace::kEngine, trigger, clock_.Now());
        steps = PlanRun(trigger, nullptr);
    }
    run.msg_id = msg_id;
    const Json::Value& held = request["held"];
    if (held.isArray()) {
        run.held_reported = true;
        for (const Json::Value& position : held) {
            if (position.isUInt()) {
                run.held.push_back(position.asUInt());
            }
        }
    }
    RunPlan(steps, std::move(run));
    IPCResponseExecuteResult(msg_id, id, E_TRIGGER_EXECUTE_SUCCEED);
}

// --- messages to and from the engine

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

void ZarniTriggerManager::Publish(const std::string& topic, const Json::Value& message)
{
    std::string payload = JsonText::Line(message);
    worker_.Post([this, topic, payload] { Send(topic, payload); });
}

void ZarniTriggerManager::Send(const std::string& topic, const std::string& payload)
{
    client_.Publish(topic, payload, 0, false);
}

void ZarniTriggerManager::PublishTriggerUpdate(const ZarniTrigger& trigger, const char* action)
{
    Json::Value message;
    message["trigger_id"] = trigger.GetTriggerID();
    message["action"] = action;
    trigger.WriteToJson(message["trigger"], false);
    Publish(kTopicUpdate, message);
}

void ZarniTriggerManager::IPCPublishDelTrigger(uint32_t id)
{
    Json::Value message;
    message["trigger_id"] = id;
    message["action"] = "delete";
    Publish(kTopicUpdate, message);
}

void ZarniTriggerManager::IPCResponseExecuteResult(uint32_t msg_id, uint32_t trigger_id, int result)
{
    Json::Value message;
    message["msg_id"] = msg_id;
    message["trigger_id"] = trigger_id;
    message["result"] = result;
    message["desc"] = GetResultDescription(result);
    Publish(kTopicResult, message);
}

void ZarniTriggerManager::IPCPublishTriggerList()
{
    std::lock_guard<std::mutex> guard(lock_);
    QueueTriggerList();
}

void ZarniTriggerManager::QueueTriggerList()
{
    bool first = true;
    for (const auto& trigger : triggers_) {
        Json::Value message;
        trigger->WriteToJson(message["triggers"].append(Json::Value(Json::objectValue)), false);
        message["action"] = first ? "all" : "add";
        Publish(kTopicList, message);
        first = false;
    }
}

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

void ZarniTriggerManager::OnIPCRecvMessage(const char* topic, const char* payload, int length)
{
    if (!topic || !payload || length < 0) {
        return;
    }
    std::string text(payload, static_cast<size_t>(length));
    if (strcmp(topic, kTopicExecute) == 0) {
        worker_.Post([this, text] { OnRecvTopicTriggerExecute(text); });
    } else if (strcmp(topic, kTopicPublish) == 0) {
        XLOG_INFO("ZarniTriggerManager::OnRecvTopicTriggerPublish message: %s", text.c_str());
        worker_.Post([this] { IPCPublishTriggerList(); });
    }
}

// --- the broker link

int ZarniTriggerManager::ConnectToIPC() { return client_.Bind(this); }

void ZarniTriggerManager::UninitIPCInterface() { client_.Unbind(); }

void ZarniTriggerManager::OnIPCConnect()
{
    client_.With([](IIPCClient& client) {
        client.SubscribeTopic(kTopicExecute, 0);
        client.SubscribeTopic(kTopicPublish, 0);
        return 0;
    });
}
