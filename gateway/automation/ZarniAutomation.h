#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AutomationClock.h"
#include "CategoryRequests.h"
#include "TriggerRequests.h"
#include "ZarniCategoryManager.h"
#include "ZarniTriggerManager.h"

class IAutomationHost;
class ModuleDatabase;
class XByteBuf;

// The gateway's local automation: categories, triggers, their store and the
// app requests that manage them. The core owns one and reaches it through
// the few calls below.
//
// Threads: app requests arrive on the cloud client's callback thread (and,
// later, the local apps' thread); the trigger engine's on the broker
// connection's thread, handed to the automation thread; device departures on
// the plug-in manager's thread. The one automation lock (Lock()) guards both
// lists, every category and trigger, and the store's check-then-write
// steps; it is never held while a device is set or a message published.
class ZarniAutomation {
public:
    ZarniAutomation(ModuleDatabase* store, IAutomationHost* host, AutomationClock clock = AutomationClock());
    ~ZarniAutomation();
    ZarniAutomation(const ZarniAutomation&) = delete;
    ZarniAutomation& operator=(const ZarniAutomation&) = delete;

    // Starts the automation thread, loads the categories, then the triggers.
    // 0, or the first load's failure.
    int Load();
    int ConnectToIPC() { return triggers_.ConnectToIPC(); }
    // Clears the categories and stops the trigger manager.
    void Stop();

    // A module request of a category or trigger type: true with the answer's
    // payload in response and its type in response_type; false for a type
    // that is not one of them.
    bool HandleModuleRequest(int type, const unsigned char* body, int length, XByteBuf& response, int& response_type);

    bool IsSubDeviceBelongToCategory(unsigned category_id, const std::string& product_id, const std::string& mac);
    // Before a device leaves: its datapoint actions and linkage conditions
    // go from every trigger, its rows from every category.
    void OnDeviceLeaving(const std::string& product_id, const std::string& mac);
    void ExecuteLinkage(const std::vector<uint32_t>& ids) { triggers_.ExecuteLinkage(ids); }

    std::mutex& Lock() { return lock_; }
    ZarniCategoryManager& Categories() { return categories_; }
    ZarniTriggerManager& Triggers() { return triggers_; }
    ModuleDatabase* Store() const { return store_; }
    IAutomationHost* Host() const { return host_; }

private:
    std::mutex lock_;
    ModuleDatabase* store_;
    IAutomationHost* host_;
    ZarniCategoryManager categories_;
    ZarniTriggerManager triggers_;
    CategoryRequests category_requests_{*this};
    TriggerRequests trigger_requests_{*this};
};
