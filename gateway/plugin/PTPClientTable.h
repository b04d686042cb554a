#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "XLock.h"

// One live plug-in; a PTP and a PTPO plug-in of the same id are two entries.
struct _tagPTPClient {
    std::string ptp_id;
    // PTPO only: the local client that last asked it to switch brokers.
    std::string owner_client;
    // Seconds on the table's clock.
    int64_t last_seen = 0;
    int interval = 0;
    bool is_ptpo = false;
    bool is_ptp = false;
    // PTP only: keep-alives answered so far.
    uint32_t keepalive_count = 0;
    std::string address;
};

// The plug-ins known from their keep-alives, in order of first keep-alive.
// Times are seconds of the caller's clock; the table keeps no clock of its
// own, so that tests can drive it. Safe from any thread.
class PTPClientTable {
public:
    static constexpr int kMinInterval = 3;
    static constexpr int kMaxInterval = 180;
    static constexpr uint32_t kMaxAnsweredKeepAlives = 10000;
    // A check later than this after the previous one was held up itself.
    static constexpr int64_t kMaxCheckGap = 10;
    // Ids come from topics that anyone on the broker may publish: the table
    // must not grow without bound.
    static constexpr size_t kMaxClients = 64;

    struct KeepAliveOutcome {
        // False when the table is full and the plug-in is not in it.
        bool accepted = false;
        bool is_new = false;
        // PTP only: answer with "/ptp_keepalive/result".
        bool answered = false;
        uint32_t count = 0;
        // PTP only: ask the plug-in for its device list.
        bool publish_devices = false;
        bool fetch_server_time = false;
        size_t table_size = 0;
    };

    static bool IsValidInterval(int interval) { return interval >= kMinInterval && interval <= kMaxInterval; }

    // The interval must be valid. A known plug-in takes the interval of its
    // latest keep-alive, so that one restarted with a longer interval is
    // not dropped by its old one.
    KeepAliveOutcome OnPTPKeepAlive(const std::string& id, int interval, const std::string& address, int64_t now);
    KeepAliveOutcome OnPTPOKeepAlive(const std::string& id, int interval, int64_t now);

    // Sets the time of the previous check.
    void StartChecks(int64_t now);
    // Removes every entry silent for more than 2.5 intervals and returns
    // them. When the previous check lies more than kMaxCheckGap seconds
    // back, or ahead (a clock that went back), the checks themselves were
    // held up: every entry counts as seen now and none is removed.
    std::vector<_tagPTPClient> Check(int64_t now);

    // The ids of the PTP (or PTPO) entries in table order.
    std::vector<std::string> Ids(bool ptpo) const;
    bool HasPTP(const std::string& id) const;
    // The owner clients of the PTPO entries of that id.
    std::vector<std::string> PTPOOwners(const std::string& id) const;
    void SetPTPOOwner(const std::string& owner_client);
    std::vector<_tagPTPClient> Snapshot() const;

private:
    _tagPTPClient* Find(const std::string& id, bool ptpo);
    _tagPTPClient* Add(const std::string& id, int interval, bool ptpo, int64_t now);
    static bool IsOverdue(const _tagPTPClient& client, int64_t now);

    mutable XLock lock_;
    std::vector<_tagPTPClient> clients_;
    int64_t last_check_ = 0;
};
