/*
 * Keeps the scene set in a map keyed by scene id, guarded by lock_, and runs scenes from three
 * entry points: device reports (ThingStatusUpdate), direct requests (ExecuteSceneActionBySceneID)
 * and timer firings (CronProcessAt on the scene thread). Each entry point evaluates triggers and
 * conditions under the lock, collecting attribute sets and run traces in an Outbox that Send hands
 * to the sink and recorder once the lock is released. Timer triggers are compiled into a horo
 * schedule, rebuilt from scratch by RebuildScheduleLocked whenever the scene set changes. The
 * scene thread arms a timerfd for the schedule's earliest firing and is woken early through an
 * eventfd after each rebuild or stop.
 */
#include "XGatewaySceneCtrl.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "InstanceHolder.h"
#include "SceneEvaluator.h"
#include "SceneJsonReader.h"
#include "XLog.h"

namespace {

// Process-wide controller handed out by GetInstance and released by FreeInstance.
InstanceHolder<XGatewaySceneCtrl> g_instance;

using Guard = std::lock_guard<XLock>;

}  // namespace

XGatewaySceneCtrl* XGatewaySceneCtrl::GetInstance()
{
    return g_instance.Get([] { return new XGatewaySceneCtrl(); });
}

XGatewaySceneCtrl* XGatewaySceneCtrl::GetInstanceOnly()
{
    return g_instance.GetOnly();
}

void XGatewaySceneCtrl::FreeInstance()
{
    g_instance.Free();
}

XGatewaySceneCtrl::XGatewaySceneCtrl() : ThreadClient("rilo-scene")
{
    // CLOCK_REALTIME is needed because OnThreadRun arms the timer at absolute wall-clock times
    // with TFD_TIMER_CANCEL_ON_SET. Both descriptors are non-blocking, so a read after poll cannot
    // hang; a failed creation leaves -1, which the destructor and WakeSceneThread skip.
    timer_fd_ = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A failure is only logged; the destructor destroys cron_ only when it is non-null.
    int code = horo_init(&cron_);
    if (code != HORO_OK) {
        XLOG_ERROR("Error in horo_init: %d\n", code);
    }
}

XGatewaySceneCtrl::~XGatewaySceneCtrl()
{
    // The thread is stopped first, so no timer step still uses cron_ or the descriptors when they
    // are released below.
    StopSceneThread();
    if (cron_) {
        int code = horo_destroy(cron_);
        if (code != HORO_OK) {
            XLOG_ERROR("Error in horo_destroy: %d\n", code);
        }
    }
    for (int fd : {timer_fd_, wake_fd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool XGatewaySceneCtrl::ReadFromJson(const Json::Value& json)
{
    // Parsing happens outside the lock; only the map update below takes it.
    _XSceneStuction scene;
    std::string error;
    if (!SceneJsonReader::Read(json, scene, error)) {
        XLOG_ERROR("json data error: %s; scene dropped", error.c_str());
        return false;
    }
    Guard guard(lock_);
    // A scene whose id is already present is replaced. The schedule is not rebuilt here, so this
    // scene's timer triggers are scheduled only at the next rebuild.
    scenes_[scene.id] = std::move(scene);
    return true;
}

void XGatewaySceneCtrl::ReplaceScenes(std::vector<_XSceneStuction> scenes)
{
    std::map<std::string, _XSceneStuction> replacement;
    for (_XSceneStuction& scene : scenes) {
        // The id is copied before the scene is moved from; with duplicate ids the later scene
        // wins.
        std::string id = scene.id;
        replacement[id] = std::move(scene);
    }
    {
        Guard guard(lock_);
        // After the swap, replacement holds the old scenes, which are destroyed at the end of the
        // function after the lock is released.
        scenes_.swap(replacement);
        RebuildScheduleLocked();
    }
    // Wakes the scene thread so it arms its timer for the new schedule.
    WakeSceneThread();
}

std::string XGatewaySceneCtrl::PlatformCron(const std::string& cron)
{
    size_t blank = cron.find(' ');
    std::string rest = blank == std::string::npos ? std::string() : cron.substr(blank + 1);
    std::replace(rest.begin(), rest.end(), '?', '*');
    return rest;
}

void XGatewaySceneCtrl::NoteOddCronLocked(const std::string& scene_id, const std::string& platform_cron,
                                           const std::string& cron)
{
    horo_expr expr{};
    // Only a text the parser accepts and flags with lenient-reading notes is logged.
    if (CronParser::Parse(cron, expr) != HORO_OK || expr.notes == 0) {
        return;
    }
    // Once per scene and text: the schedule is rebuilt at every reload and
    // every configuration request.
    if (!odd_crons_.insert({scene_id, platform_cron}).second) {
        return;
    }
    XLOG_WARN("scene %s: cron \"%s\" read leniently: %s", scene_id.c_str(), platform_cron.c_str(),
              CronParser::DescribeNotes(expr.notes).c_str());
}

void XGatewaySceneCtrl::RebuildScheduleLocked()
{
    // Firings are pruned only past the cap, and even then only those of scenes no longer present
    // are dropped; below the cap, a scene that briefly disappears keeps its last firings.
    if (fired_.size() > kMaxRememberedFirings) {
        for (auto it = fired_.begin(); it != fired_.end();) {
            it = scenes_.count(it->first.first) ? std::next(it) : fired_.erase(it);
        }
    }
    if (odd_crons_.size() > kMaxRememberedFirings) {
        for (auto it = odd_crons_.begin(); it != odd_crons_.end();) {
            it = scenes_.count(it->first) ? std::next(it) : odd_crons_.erase(it);
        }
    }
    // The context is destroyed before targets_ is cleared, because it holds raw pointers to those
    // targets as callback data.
    if (cron_) {
        horo_destroy(cron_);
        cron_ = nullptr;
    }
    targets_.clear();
    int code = horo_init(&cron_);
    if (code != HORO_OK) {
        XLOG_ERROR("Error in horo_init: %d\n", code);
        // cron_ stays null, so NextFireTime and ScheduledCount report no schedule.
        return;
    }
    // Scenes of status 0 are scheduled too: their firings are skipped until
    // a "scene_enable" action enables them.
    for (const auto& entry : scenes_) {
        const _XSceneStuction& scene = entry.second;
        for (size_t index = 0; index < scene.triggers.size(); ++index) {
            const _XTriggersStuction& trigger = scene.triggers[index];
            // Only enabled timer triggers (thing_state 1) are scheduled; tml triggers are handled
            // by ThingStatusUpdate.
            if (trigger.type != "timer" || trigger.thing_state != 1) {
                continue;
            }
            std::string cron = PlatformCron(trigger.cron);
            XLOG_INFO("parms_cron: %s , s_cron: %s", trigger.cron.c_str(), cron.c_str());
            NoteOddCronLocked(scene.id, trigger.cron, cron);
            // The heap allocation keeps the target's address stable while targets_ grows, since
            // horo holds that address. entry_id stays -1 until horo_scheduleAction fills it.
            auto target = std::make_unique<CronTarget>(CronTarget{this, scene.id, index, -1});
            code = horo_scheduleAction(cron_, cron.c_str(), CronActionCallback, target.get(), &target->entry_id);
            if (code != HORO_OK) {
                XLOG_ERROR("Error with horo_scheduleAction: %d\n", code);
                XLOG_ERROR("scene %s: cron \"%s\" refused", scene.id.c_str(), trigger.cron.c_str());
                // A refused target is freed at the end of this iteration and never stored.
                continue;
            }
            // Each timer trigger goes on from its last firing, so that a
            // rebuild in the minute of a firing does not fire it again.
            auto found = fired_.find({scene.id, index});
            if (found != fired_.end()) {
                // Restores the last firing that CronActionCallback recorded for this trigger
                // before the rebuild.
                horo_setLastFired(cron_, target->entry_id, &found->second);
            }
            targets_.push_back(std::move(target));
        }
    }
}

void XGatewaySceneCtrl::EnableSceneCheckProcess()
{
    XLOG_INFO("enable scene check process.");
    {
        Guard guard(lock_);
        // The rebuild runs whether or not the thread is already running.
        RebuildScheduleLocked();
    }
    if (IsThreadClientRunning()) {
        // A running thread only needs waking to rearm its timer for the rebuilt schedule.
        WakeSceneThread();
        return;
    }
    stopping_ = false;
    StartThreadClient();
}

void XGatewaySceneCtrl::StopSceneThread()
{
    // stopping_ is set before the wake, so OnThreadRun returns -1 when it wakes. It is reset
    // afterwards so that EnableSceneCheckProcess can start the thread again.
    stopping_ = true;
    WakeSceneThread();
    StopThreadClient();
    stopping_ = false;
}

void XGatewaySceneCtrl::DisableSceneCheckProcess()
{
    XLOG_INFO("disable scene check process.");
    StopSceneThread();
    // The thread is stopped before the scenes are cleared, so no timer step runs against an
    // emptied set.
    ClearScenes();
}

void XGatewaySceneCtrl::ClearScenes()
{
    XLOG_INFO("Clear scenes!!!");
    Guard guard(lock_);
    scenes_.clear();
    RebuildScheduleLocked();
}

void XGatewaySceneCtrl::ClearOneScene(const std::string& id)
{
    Guard guard(lock_);
    scenes_.erase(id);
    RebuildScheduleLocked();
}

void XGatewaySceneCtrl::SetGatewayOnline(bool online)
{
    XLOG_INFO("gateway_online_: %d", online ? 1 : 0);
    online_ = online;
}

bool XGatewaySceneCtrl::PassesLocalRule(const _XSceneStuction& scene) const
{
    // "edge" scenes always run locally and "cloud" scenes only while the gateway is offline. Any
    // other exec_mode never runs here.
    return scene.exec_mode == "edge" || (scene.exec_mode == "cloud" && !online_);
}

void XGatewaySceneCtrl::WakeSceneThread()
{
    uint64_t one = 1;
    // EAGAIN means the eventfd counter is already full, so a wake is already pending and nothing
    // is lost.
    if (wake_fd_ >= 0 && write(wake_fd_, &one, sizeof(one)) < 0 && errno != EAGAIN) {
        XLOG_ERROR("scene thread wake failed: %d", errno);
    }
}

struct tm XGatewaySceneCtrl::LocalNow(time_t now)
{
    struct tm local {};
    localtime_r(&now, &local);
    return local;
}

int XGatewaySceneCtrl::CronActionCallback(void* data)
{
    // Called from inside horo_process while CronProcessAt holds lock_, so it can touch due_ and
    // fired_ directly.
    auto* target = static_cast<CronTarget*>(data);
    XGatewaySceneCtrl* owner = target->owner;
    owner->due_.push_back(target->scene_id);
    // Records the minute being processed as this trigger's last firing, which
    // RebuildScheduleLocked restores later.
    owner->fired_[{target->scene_id, target->trigger_index}] = owner->processing_;
    return 0;
}

void XGatewaySceneCtrl::CronProcessAt(time_t now)
{
    struct tm local = LocalNow(now);
    horo_time minute = horo_localTime(now);
    Outbox out;
    {
        Guard guard(lock_);
        due_.clear();
        // Must be set before horo_process, because the callback reads it as the firing minute.
        processing_ = minute;
        int code = horo_process(cron_, &minute);
        if (code != HORO_OK) {
            XLOG_ERROR("Error in horo_process: %d\n", code);
        }
        std::vector<std::string> due;
        // The ids are taken out of due_ so it is empty again before the next step.
        due.swap(due_);
        for (const std::string& id : due) {
            auto found = scenes_.find(id);
            XLOG_INFO("CronAction scene %s at %02d:%02d", id.c_str(), local.tm_hour, local.tm_min);
            // A due scene that has vanished or fails the exec_mode rule is logged above but not
            // run.
            if (found == scenes_.end() || !PassesLocalRule(found->second)) {
                continue;
            }
            std::vector<std::string> chain;
            // The run time is cut to the start of its minute: now 1000 gives 960.
            RunScene(id, "timer", 0, chain, now - now % 60, out);
        }
    }
    // Publishing happens after the lock is released.
    Send(out);
}

bool XGatewaySceneCtrl::NextFireTime(time_t after, time_t& out)
{
    Guard guard(lock_);
    return cron_ && horo_earliestFire(cron_, after, &out) == HORO_OK;
}

int XGatewaySceneCtrl::OnThreadRun()
{
    if (stopping_) {
        return -1;
    }
    // The precise clock: time() may still give the second before the one
    // the timer expired in, which would look again at the minute just left
    // and arm the timer for the minute already due.
    struct timespec clock {};
    clock_gettime(CLOCK_REALTIME, &clock);
    // If the clock reads 12:04:59 just after a timer armed for 12:05:00 expires, expired_at_
    // raises now to 12:05:00, so that minute is processed.
    time_t now = std::max(clock.tv_sec, expired_at_);
    CronProcessAt(now);
    struct itimerspec when {};
    time_t next = 0;
    if (NextFireTime(now, next)) {
        // With no firing left, it_value stays zero, which disarms the timer; the thread then waits
        // only for a wake.
        when.it_value.tv_sec = next;
    }
    // Absolute wall-clock time: a clock set ends the wait (ECANCELED), and
    // the schedule is looked at again from the new time.
    if (timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) != 0) {
        XLOG_ERROR("scene timer: %d", errno);
    }
    struct pollfd fds[2] = {{timer_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // Checked again after arming, in case a stop came in while this step ran.
    if (stopping_) {
        return -1;
    }
    // EINTR falls through and is treated like a wake: the loop runs again.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
        XLOG_ERROR("scene thread poll: %d", errno);
        return -1;
    }
    // Cleared so that only a genuine expiry carries its firing time into the next step.
    expired_at_ = 0;
    uint64_t count = 0;
    if (fds[0].revents & POLLIN) {
        if (read(timer_fd_, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count))) {
            // next is the firing time this timer was armed for.
            expired_at_ = next;
        } else if (errno == ECANCELED) {
            XLOG_INFO("wall clock set: schedule looked at again");
        }
    }
    if (fds[1].revents & POLLIN) {
        (void)!read(wake_fd_, &count, sizeof(count));
    }
    // A stop requested while polling ends the loop.
    return stopping_ ? -1 : 0;
}

void XGatewaySceneCtrl::Send(const Outbox& out)
{
    // Each atomic pointer is loaded once, so one Outbox is delivered to a single sink even if it
    // is changed meanwhile.
    ISceneActionSink* sink = sink_;
    for (const _XActionsListStuction& action : out.sets) {
        if (sink) {
            sink->sendSEPDeviceThingSet(action);
        }
    }
    ISceneRunRecorder* recorder = recorder_;
    if (recorder && !out.runs.empty()) {
        recorder->RecordSceneRuns(out.runs);
    }
}

const XGatewaySceneCtrl::CachedStatus* XGatewaySceneCtrl::FindStatus(const std::string& thing_id) const
{
    // Linear search over at most kMaxCachedDevices entries; the caller must hold lock_.
    for (const CachedStatus& cached : statuses_) {
        if (cached.status.thing_id == thing_id) {
            return &cached;
        }
    }
    return nullptr;
}

void XGatewaySceneCtrl::StoreStatus(const _XDeviceThingStatus& report)
{
    // The cast is sound because statuses_ is non-const here; FindStatus is const only so that
    // const checkers can use it.
    auto* cached = const_cast<CachedStatus*>(FindStatus(report.thing_id));
    if (!cached) {
        // When the cache is full, the entry with the smallest touched value (the least recently
        // reported device) is evicted.
        if (statuses_.size() >= kMaxCachedDevices) {
            auto oldest = std::min_element(statuses_.begin(), statuses_.end(),
                                           [](const CachedStatus& a, const CachedStatus& b) {
                                               return a.touched < b.touched;
                                           });
            XLOG_WARN("status cache full: device %s gives way", oldest->status.thing_id.c_str());
            statuses_.erase(oldest);
        }
        statuses_.push_back({report, 0});
        // The copy's attributes are cleared so that the loop below applies the per-device cap to a
        // new device as well: 300 attributes in a first report leave 256 cached.
        statuses_.back().status.attributes.clear();
        cached = &statuses_.back();
    }
    // A strictly increasing sequence, so a larger touched value means a more recent report.
    cached->touched = ++status_sequence_;
    cached->status.time = report.time;
    for (const auto& attribute : report.attributes) {
        auto& attributes = cached->status.attributes;
        // At the cap, attributes already cached are still updated; only new names are refused.
        if (attributes.size() >= kMaxCachedAttributes && attributes.count(attribute.first) == 0) {
            XLOG_WARN("device %s: attribute %s not cached, %zu kept", report.thing_id.c_str(),
                      attribute.first.c_str(), attributes.size());
            continue;
        }
        attributes[attribute.first] = attribute.second;
    }
}

bool XGatewaySceneCtrl::GetThingStatusByThingID(const std::string& thing_id, _XDeviceThingStatus& out)
{
    Guard guard(lock_);
    const CachedStatus* cached = FindStatus(thing_id);
    if (!cached) {
        return false;
    }
    out = cached->status;
    return true;
}

bool XGatewaySceneCtrl::GetScene(const std::string& id, _XSceneStuction& out)
{
    Guard guard(lock_);
    auto found = scenes_.find(id);
    if (found == scenes_.end()) {
        return false;
    }
    out = found->second;
    return true;
}

size_t XGatewaySceneCtrl::SceneCount()
{
    Guard guard(lock_);
    return scenes_.size();
}

int XGatewaySceneCtrl::ScheduledCount()
{
    Guard guard(lock_);
    int count = 0;
    // Returns 0 both when no schedule exists and when the count query fails.
    return cron_ && horo_actionCount(cron_, &count) == HORO_OK ? count : 0;
}

bool XGatewaySceneCtrl::CheckSceneTmlTriggers(const _XSceneStuction& scene, const _XDeviceThingStatus& report) const
{
    // Disabled scenes are never triggered by a device report.
    if (scene.status == 0) {
        return false;
    }
    for (const _XTriggersStuction& trigger : scene.triggers) {
        // Type, enabled state, thing id and product id must all match the report.
        if (trigger.type != "tml" || trigger.thing_state != 1 || trigger.thing_id != report.thing_id ||
            trigger.product_id != report.product_id) {
            continue;
        }
        bool all = true;
        // Every extra condition must hold, and an attribute missing from the report fails. An
        // empty list matches, and any outcome other than kFails (an unknown compare type included)
        // passes here.
        for (const _XConditionStuction& test : trigger.extra_conditions) {
            auto value = report.attributes.find(test.field);
            if (value == report.attributes.end() ||
                SceneEvaluator::Compare(value->second, test.compare_value, test.compare_type) ==
                    SceneEvaluator::kFails) {
                all = false;
                break;
            }
        }
        if (all) {
            return true;
        }
    }
    return false;
}

int XGatewaySceneCtrl::CheckLimitCondition(const _XLimitConditionsListStuction& entry, const struct tm& now) const
{
    if (entry.type == "time_range") {
        return SceneEvaluator::InTimeRange(entry.clock_begin, entry.clock_end, entry.week, now);
    }
    if (entry.type != "tml_attribute") {
        XLOG_WARN("Error type\n");
        return SceneEvaluator::kUnknownType;
    }
    const CachedStatus* cached = FindStatus(entry.thing_id);
    // An uncached device or a disabled condition fails without looking at attributes.
    if (!cached || entry.thing_state != 1) {
        return SceneEvaluator::kFails;
    }
    for (const _XConditionStuction& test : entry.conditions) {
        auto value = cached->status.attributes.find(test.field);
        if (value == cached->status.attributes.end()) {
            return SceneEvaluator::kFails;
        }
        SceneEvaluator::Outcome outcome =
            SceneEvaluator::Compare(value->second, test.compare_value, test.compare_type);
        if (outcome == SceneEvaluator::kUnknownType) {
            XLOG_WARN("Error compare_type");
        }
        // The first outcome that is not kHolds is returned, so kUnknownType reaches
        // CheckSceneConditions.
        if (outcome != SceneEvaluator::kHolds) {
            return outcome;
        }
    }
    return SceneEvaluator::kHolds;
}

bool XGatewaySceneCtrl::CheckSceneConditions(const _XSceneStuction& scene, const struct tm& now) const
{
    XLOG_DEBUG("scene.status: %d scene.id: %s conditions_type: %s", scene.status, scene.id.c_str(),
               scene.conditions_type.c_str());
    if (scene.status == 0) {
        return false;
    }
    // A scene with no limit conditions always passes.
    if (scene.limit_conditions.empty()) {
        XLOG_DEBUG("scene conditions no conditions_list");
        return true;
    }
    bool is_and = scene.conditions_type == "and";
    // An unrecognised conditions_type is logged and passes.
    if (!is_and && scene.conditions_type != "or") {
        XLOG_WARN("no scene.conditions_type: %s\n", scene.conditions_type.c_str());
        return true;
    }
    bool all = true, any = false;
    for (const _XLimitConditionsListStuction& entry : scene.limit_conditions) {
        int outcome = CheckLimitCondition(entry, now);
        // One condition of unknown type fails the whole scene, whether it is "and" or "or".
        if (outcome == SceneEvaluator::kUnknownType) {
            return false;
        }
        all = all && outcome == SceneEvaluator::kHolds;
        any = any || outcome == SceneEvaluator::kHolds;
    }
    // With outcomes [holds, fails], "and" gives false and "or" gives true.
    return is_and ? all : any;
}

void XGatewaySceneCtrl::RunScene(const std::string& id, const char* cause, int depth,
                                 std::vector<std::string>& chain, time_t now, Outbox& out)
{
    auto found = scenes_.find(id);
    if (found == scenes_.end()) {
        return;
    }
    _XSceneRunTrace trace;
    trace.scene_id = id;
    trace.cause = cause;
    trace.fire_time_ms = static_cast<int64_t>(now) * 1000;
    trace.conditions_held = CheckSceneConditions(found->second, LocalNow(now));
    // The trace is appended before the actions run and is passed on by index, because nested
    // RunScene calls push more traces and may reallocate the vector.
    out.runs.push_back(trace);
    if (trace.conditions_held) {
        ExecuteSceneAction(found->second, depth, chain, now, out, out.runs.size() - 1);
    }
}

void XGatewaySceneCtrl::ExecuteSceneAction(_XSceneStuction& scene, int depth, std::vector<std::string>& chain,
                                           time_t now, Outbox& out, size_t run)
{
    XLOG_INFO("scene.status: %d scene.id: %s", scene.status, scene.id.c_str());
    // Also stops a scene disabled by an earlier scene_enable action in the same run.
    if (scene.status == 0) {
        return;
    }
    // chain holds the ids currently running in this nesting; the id is popped at the end so
    // sibling actions may run the same scene again.
    chain.push_back(scene.id);
    for (const _XActionsListStuction& action : scene.actions) {
        if (action.thing_state != 1) {
            continue;
        }
        if (action.type == "invoke_service") {
            XLOG_INFO("action invoke_service service: %s\n", action.service.c_str());
            // Only this service yields a device set; other services are only logged.
            if (action.service == "device_attribute_set_service") {
                out.sets.push_back(action);
                out.runs[run].actions.push_back("set " + action.thing_id);
            }
        } else if (action.type == "scene") {
            XLOG_INFO("action scene scene_id: %s\n", action.scene_id.c_str());
            // The top scene runs at depth 0, so nesting stops before depth 8. The chain check
            // refuses cycles such as A calling B calling A.
            if (depth + 1 >= kMaxSceneDepth ||
                std::find(chain.begin(), chain.end(), action.scene_id) != chain.end()) {
                XLOG_WARN("scene %s not run again inside its own chain (depth %d)", action.scene_id.c_str(),
                          depth + 1);
                out.runs[run].actions.push_back("scene " + action.scene_id + " refused");
                continue;
            }
            auto target = scenes_.find(action.scene_id);
            // A nested scene must also pass the exec_mode rule; if it is missing or refused,
            // nothing is recorded.
            if (target != scenes_.end() && PassesLocalRule(target->second)) {
                out.runs[run].actions.push_back("scene " + action.scene_id);
                RunScene(action.scene_id, "scene", depth + 1, chain, now, out);
            }
        } else if (action.type == "scene_enable") {
            XLOG_INFO("action scene_enable scene_id: %s\n", action.scene_id.c_str());
            auto target = scenes_.find(action.scene_id);
            if (target != scenes_.end()) {
                // Changes the live scene set, so the new status holds for every later run until
                // the scene is replaced.
                target->second.status = action.enable ? 1 : 0;
                out.runs[run].actions.push_back(std::string(action.enable ? "enable " : "disable ") +
                                                action.scene_id);
            }
        } else {
            XLOG_WARN("Error action type: %s\n", action.type.c_str());
        }
    }
    chain.pop_back();
}

void XGatewaySceneCtrl::ThingStatusUpdate(const _XDeviceThingStatus& report)
{
    time_t now = time(nullptr);
    Outbox out;
    {
        Guard guard(lock_);
        StoreStatus(report);
        // Every scene is checked against the report, and each match starts its own chain at depth
        // 0.
        for (auto& entry : scenes_) {
            _XSceneStuction& scene = entry.second;
            if (PassesLocalRule(scene) && CheckSceneTmlTriggers(scene, report)) {
                std::vector<std::string> chain;
                RunScene(entry.first, "device", 0, chain, now, out);
            }
        }
    }
    Send(out);
}

void XGatewaySceneCtrl::ExecuteSceneActionBySceneID(const std::string& id)
{
    XLOG_INFO("scene_id: %s", id.c_str());
    time_t now = time(nullptr);
    Outbox out;
    {
        Guard guard(lock_);
        if (scenes_.count(id) == 0) {
            XLOG_WARN("Error no scene id: %s\n", id.c_str());
            // Returns before Send, so an unknown id produces neither a set nor a run trace. A
            // known scene runs whatever its exec_mode.
            return;
        }
        std::vector<std::string> chain;
        RunScene(id, "execute", 0, chain, now, out);
    }
    Send(out);
}
