#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AutomationClock.h"
#include "AutomationTrace.h"
#include "AutomationWorker.h"
#include "EngineRequestBudget.h"
#include "IIPCClientCallback.h"
#include "IPCClientBinding.h"
#include "IZarniEventListenerCallback.h"
#include "ModuleDatabase.h"
#include "ZarniTrigger.h"

class IAutomationHost;
class IIPCClient;
class XByteBuf;
class ZarniEventListener;

// The triggers in memory, their store, their runs and the exchange with the
// trigger engine on the local broker.
//
// Threads: the engine's requests arrive on the broker connection's callback
// thread and are handed to the automation thread (AutomationWorker), which
// also sends every message to the engine, in the order the changes were
// made. App requests run on the thread that delivers them; datapoint events
// on the publisher's thread.
//
// Locking: one automation lock, shared with the category manager and the
// request handlers (ZarniAutomation owns it), guards the list, every
// trigger and the store's check-then-write steps. Methods under "Caller
// holds the automation lock" expect it held; the others take it. Nothing is
// published and no device is set while it is held: a run copies its actions
// out under the lock and executes them after, and messages to the engine
// are queued to the automation thread.
class ZarniTriggerManager : public IIPCClientCallback, public IZarniEventListenerCallback {
public:
    static constexpr uint32_t kFirstPresetId = 1;
    static constexpr uint32_t kLastPresetId = 20;
    static constexpr const char* kIPCClientName = "ZarniGatewayPTPClient";
    static constexpr const char* kTopicUpdate = "$zarni/trigger/update";
    static constexpr const char* kTopicList = "$zarni/trigger/list";
    static constexpr const char* kTopicDataPointUpdate = "$zarni/trigger/device/datapoint/update";
    static constexpr const char* kTopicResult = "$zarni/trigger/result";
    static constexpr const char* kTopicExecute = "$zarni/trigger/execute";
    static constexpr const char* kTopicPublish = "$zarni/trigger/publish";

    enum eTriggerExecuteResult {
        E_TRIGGER_EXECUTE_SUCCEED = 0,
        E_TRIGGER_EXECUTE_DELAY = 1,
        E_TRIGGER_NOT_EXISTS = -1,
        E_TRIGGER_ID_INVALID = -2,
        E_TRIGGER_NOT_ENABLED = -3,
    };
    // Results of reading a new trigger from an app's body.
    enum CreateResult {
        kCreated = 0,
        kIdCollision = -1,
        kDuplicate = -3,
    };
    // Answers of an app's execute request.
    enum AppExecuteResult {
        kAppExecuted = 0,
        kAppUnknown = 1,
        kAppDisabled = 2,
    };

    ZarniTriggerManager(std::mutex& lock, ModuleDatabase* store, IAutomationHost* host,
                        AutomationClock clock = AutomationClock());
    ~ZarniTriggerManager() override;
    ZarniTriggerManager(const ZarniTriggerManager&) = delete;
    ZarniTriggerManager& operator=(const ZarniTriggerManager&) = delete;

    // The automation thread and the datapoint event subscription.
    void Start();
    // Unsubscribes the event, lets the automation thread send what is
    // queued, unbinds the broker client and clears the triggers.
    void Stop();
    // Until every job queued to the automation thread so far has run.
    void WaitIdle() { worker_.WaitIdle(); }
    // Jobs waiting for the automation thread.
    size_t PendingJobs() { return worker_.Pending(); }
    const AutomationClock& Clock() const { return clock_; }

    // --- Caller holds the automation lock.
    bool FindTrigger(uint32_t id, ZarniTrigger** out) const;
    bool FindTriggerForName(const std::string& name, ZarniTrigger** out) const;
    int GetTriggerCount() const { return static_cast<int>(triggers_.size()); }
    // 0, or -1 outside the list.
    int GetTrigger(int index, ZarniTrigger** out) const;
    // A trigger read from an app's body under a fresh random id; not in the
    // list yet. kCreated; kDuplicate with the existing one in duplicate_of
    // (same name, created 0 to 59 seconds before); kIdCollision; or
    // ZARNI_ERR_MALFORMED with the id that was drawn in drawn_id.
    int ReadNewTrigger(XByteBuf& body, std::unique_ptr<ZarniTrigger>& created, ZarniTrigger** duplicate_of,
                       uint32_t& drawn_id);
    // Stores the triggers in one step, then appends them and tells the
    // engine ("new"). 0; or the store's failure, with nothing kept.
    int AddTriggers(std::vector<std::unique_ptr<ZarniTrigger>>& triggers);
    // Stores the replacements in one step, then swaps each in for the
    // trigger of its id and tells the engine ("update"). Per replacement, 0;
    // the store's failure (every trigger unchanged); or
    // ZARNI_ERR_BAD_ARGUMENT for an id not in the list.
    std::vector<int> ReplaceTriggers(std::vector<std::unique_ptr<ZarniTrigger>>& replacements);
    // Deletes the ids (presets excepted) from the store in one step, then
    // from the list and from other triggers' linkages. 0, or the store's
    // failure with nothing deleted. removed gets the ids that were in the
    // list.
    int DeleteTriggers(const std::vector<uint32_t>& ids, std::vector<uint32_t>& removed);
    // A trigger of the id, created and appended unless the id is known.
    int AddNewTrigger(uint32_t id, ZarniTrigger** out);
    // 0 (the engine told "delete"), or 4 when the id is unknown. The store is
    // not touched.
    int DelTrigger(uint32_t id);
    void ClearTriggers();
    // The linkage and device clean-ups: edited triggers are stored and the
    // engine is told.
    void TriggersTriggerDel(uint32_t id);
    void TriggersDeviceDel(const std::string& product_id, const std::string& mac);
    // A deep copy to edit and hand to ReplaceTriggers.
    std::unique_ptr<ZarniTrigger> CopyTrigger(const ZarniTrigger& trigger) const;
    ModuleDatabase::TriggerRow RowOf(const ZarniTrigger& trigger) const;

    // --- Take the automation lock themselves.
    // Clears the list, loads the store's triggers, queues the list for the
    // engine. ZARNI_ERR_DB_NOT_OPEN without a store, else the store's result.
    int LoadTriggersFromDatabase();
    // An app's execute request: kAppExecuted (run, or the engine told to
    // start its delay), kAppUnknown or kAppDisabled.
    int ExecuteForApp(uint32_t id);
    // One linkage run as an action list names it: each id in order, each
    // trigger at most once.
    void ExecuteLinkage(const std::vector<uint32_t>& ids);
    const AutomationTrace& Trace() const { return trace_; }
    // Queues the whole list for the engine, built when the automation thread
    // comes to it, at most once an interval (EngineRequestBudget); a request
    // while one waits is folded into it.
    void IPCPublishTriggerList();

    int ConnectToIPC();
    void UninitIPCInterface();

    // IIPCClientCallback
    void OnIPCConnect() override;
    void OnIPCConnecting() override {}
    void OnIPCDisconnect() override {}
    void OnIPCRecvMessage(const char* topic, const char* payload, int length) override;
    void OnIPCRelease() override {}
    // IZarniEventListenerCallback
    void OnZarniEvent(int event, void* p1, void* p2, void* p3) override;

    static const char* GetResultDescription(int result);

private:
    struct RunStep;
    struct Frame;

    // The steps of a run from the first trigger (run whatever its
    // conditions) through its linkages, walked from a work list in nesting
    // order without recursion. Caller holds the lock.
    std::vector<RunStep> PlanRun(const ZarniTrigger* first, const std::vector<uint32_t>* links);
    bool VisitLinked(uint32_t id, std::vector<uint32_t>& visited, std::vector<RunStep>& steps,
                     std::vector<Frame>& stack);
    // Without the lock; the run's outcome goes to the trace.
    void RunPlan(std::vector<RunStep>& steps, AutomationTrace::Run run);
    static AutomationTrace::Run NewRun(AutomationTrace::Origin origin, const ZarniTrigger* trigger, int64_t now);

    void OnRecvTopicTriggerExecute(const std::string& payload);
    // Queued to the automation thread; payload gets its newline there.
    void Publish(const std::string& topic, const Json::Value& message);
    void Send(const std::string& topic, const std::string& payload);
    void IPCPublishAddNewTrigger(const ZarniTrigger& trigger) { PublishTriggerUpdate(trigger, "new"); }
    void IPCPublishTriggerUpdate(const ZarniTrigger& trigger) { PublishTriggerUpdate(trigger, "update"); }
    void PublishTriggerUpdate(const ZarniTrigger& trigger, const char* action);
    void IPCPublishDelTrigger(uint32_t id);
    void IPCResponseExecuteResult(uint32_t msg_id, uint32_t trigger_id, int result);
    // On the automation thread.
    void SendTriggerList();
    int AddTrigger(uint32_t id, ZarniTrigger** out, bool tell_engine);
    static bool IsPreset(uint32_t id) { return id >= kFirstPresetId && id <= kLastPresetId; }
    uint32_t NowSeconds() const { return static_cast<uint32_t>(clock_.Now()); }

    std::mutex& lock_;
    ModuleDatabase* store_;
    IAutomationHost* host_;
    AutomationClock clock_;
    std::vector<std::unique_ptr<ZarniTrigger>> triggers_;
    AutomationTrace trace_;

    // Bounds of the automation queue, for the gateway's own messages to the
    // engine and the engine's requests together. Honest peaks stay far
    // below: a list is one job, one app request changes at most a frame's
    // 64 KB of triggers, and every device report is one message.
    static constexpr AutomationWorker::Limits kQueueLimits{8192, 8 * 1024 * 1024};

    EngineRequestBudget requests_;
    AutomationWorker worker_{"qhb-automation", kQueueLimits};
    IPCClientBinding client_{"ZarniTriggerManager", kIPCClientName};
    std::mutex listener_mutex_;
    ZarniEventListener* listener_ = nullptr;
};
