#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

// What the last runs of triggers did: when, who asked (the engine with its
// msg_id, an app, a linkage), the trigger, the conditions the engine says
// held, and each action with its outcome. One log line per run; the last
// kCapacity runs are kept.
//
// Thread-safe: a lock of its own, taken for the record's own work only.
class AutomationTrace {
public:
    static constexpr size_t kCapacity = 256;

    enum Origin { kEngine, kApp, kLinkage };

    struct Action {
        uint32_t trigger_id = 0;
        int type = 0;
        std::string outcome;
    };

    struct Run {
        int64_t time = 0;
        Origin origin = kApp;
        uint32_t msg_id = 0;
        uint32_t trigger_id = 0;
        std::string name;
        bool held_reported = false;
        std::vector<uint32_t> held;
        std::vector<Action> actions;
    };

    void Add(Run run);
    // The kept runs, oldest first, of one trigger (0: every trigger), after
    // passing over offset of them, at most limit (0: no limit).
    std::vector<Run> Find(uint32_t trigger_id, size_t offset, size_t limit) const;
    static Json::Value ToJson(const Run& run);
    static std::string Line(const Run& run);

private:
    mutable std::mutex mutex_;
    std::deque<Run> runs_;
};
