#pragma once

#include <json/json.h>

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ISceneActionSink.h"
#include "ISceneRunRecorder.h"
#include "SceneRecords.h"
#include "ThreadClient.h"
#include "horo.h"

// The scene controller: the scene set, the device status cache fed by the
// gateway, the cron schedule of the timer triggers, and the running of
// scenes (conditions, then actions).
//
// Threading: one lock (the thread base's lock_) guards the scene set, the
// status cache, the schedule and the cron queue. Device reports and execute
// requests come on the link's delivery thread, reloads on the HTTP thread,
// timer firings on the scene thread ("rilo-scene"); each evaluates its scenes
// under the lock and collects the device attribute sets they send, and hands
// those to the sink only after releasing it, so nothing is published under
// the lock and a slow broker never blocks another thread's scene.
//
// The scene thread sleeps on a timerfd armed for the earliest firing of the
// schedule (absolute wall-clock time, cancelled when the clock is set) and
// on an eventfd that a rebuild or a stop writes; it never polls.
class XGatewaySceneCtrl : public ThreadClient {
public:
    // "scene" actions nest at most this deep, and never into a scene
    // already running in the same chain.
    static constexpr int kMaxSceneDepth = 8;
    // Devices and attributes per device kept in the status cache; the device
    // reported least recently gives way to a new one.
    static constexpr size_t kMaxCachedDevices = 1024;
    static constexpr size_t kMaxCachedAttributes = 256;

    static XGatewaySceneCtrl* GetInstance();
    static XGatewaySceneCtrl* GetInstanceOnly();
    static void FreeInstance();

    // Tests make their own.
    XGatewaySceneCtrl();
    ~XGatewaySceneCtrl() override;

    void SetActionSink(ISceneActionSink* sink) { sink_ = sink; }
    void SetRunRecorder(ISceneRunRecorder* recorder) { recorder_ = recorder; }

    // Adds or replaces one scene; false when the JSON is not a scene (logged,
    // nothing changed).
    bool ReadFromJson(const Json::Value& json);
    // Replaces the whole scene set at once and reschedules its timers.
    void ReplaceScenes(std::vector<_XSceneStuction> scenes);
    void ThingStatusUpdate(const _XDeviceThingStatus& report);
    void ExecuteSceneActionBySceneID(const std::string& id);

    // (Re)builds the schedule from the scene set and runs the scene thread.
    void EnableSceneCheckProcess();
    // Stops the scene thread and clears the scene set.
    void DisableSceneCheckProcess();
    void ClearScenes();
    void ClearOneScene(const std::string& id);
    // Stops the scene thread, keeping the scenes.
    void StopSceneThread();

    void SetGatewayOnline(bool online);
    bool IsGatewayOnline() const { return online_; }

    bool GetThingStatusByThingID(const std::string& thing_id, _XDeviceThingStatus& out);
    bool GetScene(const std::string& id, _XSceneStuction& out);
    size_t SceneCount();
    int ScheduledCount();
    // The earliest firing of the schedule after `after`; false when none.
    bool NextFireTime(time_t after, time_t& out);

    // Fires the schedule's entries due in the local minute of `now` (each
    // once a minute) and runs their scenes. The scene thread's step.
    void CronProcessAt(time_t now);

    // The scene-relative cron text of a platform cron: the leading seconds
    // field dropped, "?" read as "*".
    static std::string PlatformCron(const std::string& cron);

    int OnThreadRun() override;
    int OnThreadRunSecond() override { return -1; }

private:
    struct CronTarget {
        XGatewaySceneCtrl* owner;
        std::string scene_id;
        size_t trigger_index;
        int entry_id;
    };
    struct CachedStatus {
        _XDeviceThingStatus status;
        uint64_t touched;
    };
    // What runs made under the lock leave to be done after it.
    struct Outbox {
        std::vector<_XActionsListStuction> sets;
        std::vector<_XSceneRunTrace> runs;
    };

    static int CronActionCallback(void* data);
    bool PassesLocalRule(const _XSceneStuction& scene) const;
    bool CheckSceneTmlTriggers(const _XSceneStuction& scene, const _XDeviceThingStatus& report) const;
    bool CheckSceneConditions(const _XSceneStuction& scene, const struct tm& now) const;
    int CheckLimitCondition(const _XLimitConditionsListStuction& entry, const struct tm& now) const;
    void RunScene(const std::string& id, const char* cause, int depth, std::vector<std::string>& chain,
                  time_t now, Outbox& out);
    void ExecuteSceneAction(_XSceneStuction& scene, int depth, std::vector<std::string>& chain, time_t now,
                            Outbox& out, size_t run);
    void StoreStatus(const _XDeviceThingStatus& report);
    const CachedStatus* FindStatus(const std::string& thing_id) const;
    void RebuildScheduleLocked();
    // Logs a cron text that is read only leniently, once per scene and text.
    void NoteOddCronLocked(const std::string& scene_id, const std::string& platform_cron, const std::string& cron);
    void Send(const Outbox& out);
    void WakeSceneThread();
    static struct tm LocalNow(time_t now);

    std::map<std::string, _XSceneStuction> scenes_;
    std::vector<CachedStatus> statuses_;
    uint64_t status_sequence_ = 0;
    horo_context* cron_ = nullptr;
    std::vector<std::unique_ptr<CronTarget>> targets_;
    std::vector<std::string> due_;
    // The last firing of each timer trigger (scene id, trigger index), kept
    // across rebuilds of the schedule, even one that had the scene missing
    // for a while, so that no rebuild fires a trigger twice in one minute.
    static constexpr size_t kMaxRememberedFirings = 4096;
    std::map<std::pair<std::string, size_t>, horo_time> fired_;
    // (scene id, cron text) pairs whose oddities were logged.
    std::set<std::pair<std::string, std::string>> odd_crons_;
    horo_time processing_{};

    std::atomic<bool> online_{true};
    std::atomic<ISceneActionSink*> sink_{nullptr};
    std::atomic<ISceneRunRecorder*> recorder_{nullptr};
    std::atomic<bool> stopping_{false};
    int timer_fd_ = -1;
    // The scene thread's own: the firing time the timer just expired for.
    time_t expired_at_ = 0;
    int wake_fd_ = -1;
};
