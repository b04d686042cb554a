// The runs of triggers: planned under the automation lock, through the
// linkages in nesting order, then executed without it and traced; for an
// app, for a linkage, and for the engine's execute request.

#include "ZarniTriggerManager.h"

#include <algorithm>

#include "IAutomationHost.h"
#include "JsonText.h"
#include "XLog.h"
#include "ZarniLinkageAction.h"
#include "ZarniResult.h"

// One entry of a planned run. kAction owns a clone of the action so that it stays valid after the
// lock is dropped. skipped is the trace text, and only kSkipped sets it.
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

// Walks a stack of frames, each advanced one action or one id per pass. Example: A has [set1,
// link(B), set2] and B has [set3]. The steps are Begin A, set1, Begin B, set3, End B, set2, End A,
// so a linked trigger runs inside its parent at the linkage's position. The first trigger's
// enabled and delay conditions are not checked here; its callers do that. Listing it as visited
// makes a linkage back to it a skip. A run from links alone has no top-level Begin or End.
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
        // frame is advanced before anything is pushed. push_back can move the stack's storage and
        // leave this reference dangling.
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
        // The frames point into triggers in the list, so the plan is only valid while the lock is
        // held. That is why actions are cloned rather than kept by pointer.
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

// Returns true only when B's frame was pushed. An unknown id leaves no step at all. A disabled
// trigger is not marked visited, so each place that reaches it records a skip. A delayed trigger
// is marked visited and gets a kDelayed step, but its actions are not walked.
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

// For a linkage run trigger is null, and trigger_id and name keep their defaults.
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

// Turns an action's return code into trace text. Category actions and other actions read the code
// differently: for a category, the non-zero code with a name means an empty category, while for
// others 1 means no device.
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

// Runs without the lock, in plan order. A missing host records ZARNI_ERR_NO_CORE as the action's
// result instead of executing it. The whole run is added to the trace once, after its last step.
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
            // Tells the engine, with msg_id 0, that this trigger's delay must start; its actions
            // are not run here.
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

// A delayed trigger is not planned. It gets only a delay step, so the engine is told to start the
// delay. The answer is kAppExecuted both when the trigger ran and when its delay was started.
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

// ids only has to live through PlanRun, since the plan holds clones and copied ids after that.
void ZarniTriggerManager::ExecuteLinkage(const std::vector<uint32_t>& ids)
{
    std::vector<RunStep> steps;
    {
        std::lock_guard<std::mutex> guard(lock_);
        steps = PlanRun(nullptr, &ids);
    }
    RunPlan(steps, NewRun(AutomationTrace::kLinkage, nullptr, clock_.Now()));
}

// Runs on the automation thread. Unlike the app path, the first trigger's delay condition is not
// checked; only linked triggers' conditions are. A payload that is not an object, or has a
// trigger_id that is not an unsigned integer, gets no answer.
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
            // The answer is only queued, so sending it under the lock is allowed.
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
    // Only unsigned entries of "held" are kept. held_reported records that the array was present,
    // even when it was empty.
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
    // Queued after any delay notices sent by RunPlan, so the engine receives those before this
    // success.
    IPCResponseExecuteResult(msg_id, id, E_TRIGGER_EXECUTE_SUCCEED);
}
