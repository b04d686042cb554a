/*
 * Keeps a bounded, mutex-guarded history of automation runs, logs each run as a compact JSON line
 * when it is added, and returns pages of runs filtered by trigger id.
 */
#include "AutomationTrace.h"

#include "AutomationClock.h"
#include "JsonText.h"
#include "XLog.h"

namespace {

const char* OriginText(AutomationTrace::Origin origin)
{
    switch (origin) {
    case AutomationTrace::kEngine:
        return "engine";
    case AutomationTrace::kLinkage:
        return "linkage";
    default:
        return "app";
    }
}

} // namespace

void AutomationTrace::Add(Run run)
{
    // The line is built and logged before the lock is taken, so formatting does not keep other
    // callers waiting.
    XLOG_INFO("%s", Line(run).c_str());
    std::lock_guard<std::mutex> guard(mutex_);
    runs_.push_back(std::move(run));
    // Once the deque holds more than kCapacity runs, the oldest are dropped first.
    while (runs_.size() > kCapacity) {
        runs_.pop_front();
    }
}

std::vector<AutomationTrace::Run> AutomationTrace::Find(uint32_t trigger_id, size_t offset, size_t limit) const
{
    std::vector<Run> found;
    size_t matches = 0;
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Run& run : runs_) {
        // A trigger_id of 0 matches every run.
        if (trigger_id != 0 && run.trigger_id != trigger_id) {
            continue;
        }
        // Only matching runs count toward offset: with offset 2 and limit 3, the third to fifth
        // matches are returned.
        if (++matches <= offset) {
            continue;
        }
        // A limit of 0 returns every match after the offset.
        if (limit != 0 && found.size() >= limit) {
            break;
        }
        found.push_back(run);
    }
    return found;
}

Json::Value AutomationTrace::ToJson(const Run& run)
{
    Json::Value json;
    json["time"] = AutomationClock::Format(run.time);
    json["origin"] = OriginText(run.origin);
    if (run.origin == kEngine) {
        json["msg_id"] = run.msg_id;
    }
    json["trigger_id"] = run.trigger_id;
    json["name"] = run.name;
    // held is written as an array only when it was reported, and otherwise a fixed text stands in
    // its place.
    if (run.held_reported) {
        Json::Value& held = json["held"] = Json::Value(Json::arrayValue);
        for (uint32_t position : run.held) {
            held.append(position);
        }
    } else {
        json["held"] = "not reported";
    }
    Json::Value& actions = json["actions"] = Json::Value(Json::arrayValue);
    for (const Action& action : run.actions) {
        Json::Value& element = actions.append(Json::Value(Json::objectValue));
        element["trigger_id"] = action.trigger_id;
        element["type"] = action.type;
        element["result"] = action.outcome;
    }
    return json;
}

std::string AutomationTrace::Line(const Run& run) { return "Automation run " + JsonText::Compact(ToJson(run)); }
