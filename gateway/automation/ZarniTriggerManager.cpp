/*
 * Keeps the gateway's triggers in memory, mirrors changes to the store and announces them through
 * the IPC publish calls. Batch changes write the store first and touch memory only after that
 * write succeeds, so the list follows what was saved. Existing triggers are edited by
 * round-tripping through JSON: each trigger is written out, the JSON is changed, and a copy built
 * from it replaces the original through ReplaceTriggers. Only Stop and LoadTriggersFromDatabase
 * take lock_ here; the other list methods read and change triggers_ without locking.
 */
#include "ZarniTriggerManager.h"

#include <algorithm>

#include "JsonText.h"
#include "XByteBuf.h"
#include "XLog.h"
#include "ZarniEventCenter.h"
#include "ZarniEventListener.h"
#include "ZarniIdentifiers.h"
#include "ZarniRandom.h"
#include "ZarniResult.h"

namespace {
// Returned by DelTrigger when no trigger has the id.
constexpr int kNotExists = 4;
// Two triggers with the same name created less than this many seconds apart count as one request
// sent twice.
constexpr int kDuplicateWindowSeconds = 60;
} // namespace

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
    // A second call finds the listener already set and does not subscribe again.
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
        // The listener is taken out under listener_mutex_ and freed after that mutex is released.
        // A second Stop finds null and frees nothing.
        std::swap(listener, listener_);
    }
    if (listener) {
        if (ZarniEventCenter* centre = ZarniEventCenter::GetInstanceOnly()) {
            centre->FreeZarniEventListener(listener);
        }
    }
    worker_.Stop();
    UninitIPCInterface();
    // The list is cleared last, under lock_.
    std::lock_guard<std::mutex> guard(lock_);
    ClearTriggers();
}

// --- the list

bool ZarniTriggerManager::FindTrigger(uint32_t id, ZarniTrigger** out) const
{
    // Returns the first match in list order; out may be null when only existence matters.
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
    // Names are not unique, so the first trigger in list order with that name wins.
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
    // Rejects a negative index and any index from the count upward.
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
    // A clash with an existing trigger is not retried: kIdCollision is returned and drawn_id still
    // holds the clashing value.
    if (FindTrigger(drawn_id, nullptr)) {
        return kIdCollision;
    }
    auto trigger = std::make_unique<ZarniTrigger>(drawn_id, clock_.NowText());
    // NowSeconds is the stamp given to delay conditions read from the body.
    if (trigger->ReadFromXByte(body, NowSeconds()) != 0) {
        return ZARNI_ERR_MALFORMED;
    }
    const int64_t created_at = AutomationClock::Parse(trigger->GetCreateDate());
    // For example, an existing trigger with the same name created at second 100 and a new one at
    // second 140 differ by 40, so kDuplicate points at the existing trigger and created stays
    // empty. At a gap of 60 the new trigger is kept. A negative gap, meaning the new trigger is
    // dated before the old, never counts. Unnamed triggers match each other too.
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
    // settings holds the full JSON including actions; the other columns copy the fields that JSON
    // leaves out.
    Json::Value settings;
    trigger.WriteToJson(settings, true);
    row.settings = JsonText::Compact(settings);
    row.create_date = trigger.GetCreateDate();
    return row;
}

std::unique_ptr<ZarniTrigger> ZarniTriggerManager::CopyTrigger(const ZarniTrigger& trigger) const
{
    // ZarniTrigger cannot be copied, so conditions and actions are deep-copied by writing them to
    // JSON and reading them back. Name, enable, extend data and date, which that path does not
    // carry, are set directly.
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
    // All rows go to the store in one call; on failure nothing is added and the caller keeps its
    // triggers.
    int rc = store_->InsertTriggersToDatabase(rows);
    if (rc != 0) {
        return rc;
    }
    // Each trigger is published before being moved into the list.
    for (auto& trigger : triggers) {
        IPCPublishAddNewTrigger(*trigger);
        triggers_.push_back(std::move(trigger));
    }
    triggers.clear();
    return 0;
}

std::vector<int> ZarniTriggerManager::ReplaceTriggers(std::vector<std::unique_ptr<ZarniTrigger>>& replacements)
{
    // Replacements whose id is not in the list keep ZARNI_ERR_BAD_ARGUMENT and are never written.
    std::vector<int> results(replacements.size(), ZARNI_ERR_BAD_ARGUMENT);
    std::vector<size_t> known;
    std::vector<ModuleDatabase::TriggerRow> rows;
    for (size_t i = 0; i < replacements.size(); ++i) {
        if (FindTrigger(replacements[i]->GetTriggerID(), nullptr)) {
            known.push_back(i);
            rows.push_back(RowOf(*replacements[i]));
        }
    }
    // One batch update covers every known id, and its result is given to each of them, so either
    // all are replaced or none are. With no known ids the store is not called.
    const int rc = rows.empty() ? 0 : store_ ? store_->UpdateTriggersInDatabase(rows) : ZARNI_ERR_DB_NOT_OPEN;
    for (size_t i : known) {
        results[i] = rc;
        if (rc != 0) {
            continue;
        }
        const uint32_t id = replacements[i]->GetTriggerID();
        // The search cannot miss, because the id was found above and the list has not changed
        // since; the replacement takes the old trigger's position.
        auto it = std::find_if(triggers_.begin(), triggers_.end(),
                               [id](const auto& trigger) { return trigger->GetTriggerID() == id; });
        *it = std::move(replacements[i]);
        IPCPublishTriggerUpdate(**it);
    }
    // Every replacement that was not moved in is destroyed here, including failed and unknown
    // ones.
    replacements.clear();
    return results;
}

int ZarniTriggerManager::DeleteTriggers(const std::vector<uint32_t>& ids, std::vector<uint32_t>& removed)
{
    std::vector<uint32_t> to_delete;
    for (uint32_t id : ids) {
        // Presets are never deleted and a repeated id is kept once; for example, {5, 5} deletes 5
        // a single time.
        if (!IsPreset(id) && std::find(to_delete.begin(), to_delete.end(), id) == to_delete.end()) {
            to_delete.push_back(id);
        }
    }
    // With nothing left to delete, the call returns 0 without needing the store.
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
    // removed lists only ids that were in memory, but the linkage cleanup runs for every deleted
    // id.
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
    // An existing id is returned unchanged and nothing is published; the result is always 0.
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
    // Erased first, then announced.
    triggers_.erase(it);
    IPCPublishDelTrigger(id);
    return 0;
}

void ZarniTriggerManager::ClearTriggers() { triggers_.clear(); }

void ZarniTriggerManager::TriggersTriggerDel(uint32_t id)
{
    // Edited copies are collected and replaced only after the loop, since ReplaceTriggers swaps
    // the very pointers being iterated.
    std::vector<std::unique_ptr<ZarniTrigger>> edited;
    for (const auto& trigger : triggers_) {
        Json::Value json;
        trigger->WriteToJson(json, true);
        Json::Value& actions = json["actions"];
        bool changed = false;
        // Both loops run from the end, so removeIndex shifts only entries already visited.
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
            // A linkage action left with no ids is removed. For example, [7, 9] with 7 deleted
            // keeps [9], while [7] goes whole. The edited JSON is used only if an id was actually
            // removed.
            if (ids.empty()) {
                Json::Value gone;
                actions.removeIndex(i, &gone);
            }
        }
        if (changed) {
            auto copy = CopyTrigger(*trigger);
            // ReadFromJson clears the lists that CopyTrigger filled, then rebuilds them from the
            // edited JSON.
            copy->ReadFromJson(json);
            edited.push_back(std::move(copy));
        }
    }
    // The store write and the update announcements happen in ReplaceTriggers; a store failure
    // leaves the originals in place.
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
        // Any action or condition whose JSON carries a "mac" string equal to mac is removed,
        // whatever its type; product_id is only logged.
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
    // Takes lock_ itself, and std::mutex is not recursive, so a caller already holding it would
    // deadlock or worse.
    std::lock_guard<std::mutex> guard(lock_);
    ClearTriggers();
    std::vector<ModuleDatabase::TriggerRow> rows;
    // The returned rows are applied even when rc is nonzero, and rc is passed back.
    int rc = store_->LoadTriggersFromDatabase(rows);
    for (const ModuleDatabase::TriggerRow& row : rows) {
        ZarniTrigger* trigger = nullptr;
        // The engine gets the whole list once the load is done.
        AddTrigger(row.id, &trigger, false);
        // An empty stored date keeps the load time that AddTrigger set.
        if (!row.create_date.empty()) {
            trigger->SetCreateDate(row.create_date);
        }
        trigger->SetEnable(row.enable);
        if (!row.extend_data.empty()) {
            trigger->SetExtendData(row.extend_data.data(), static_cast<uint16_t>(row.extend_data.size()));
        }
        trigger->SetName(row.name);
        Json::Value settings;
        // Settings that do not parse leave the trigger without conditions or actions.
        if (JsonText::Parse(row.settings, settings)) {
            trigger->ReadFromJson(settings);
        }
    }
    IPCPublishTriggerList();
    return rc;
}
