/*
 * Keeps a bounded list of PTP and PTPO plug-in clients, keyed by id together with kind.
 * Keep-alives add or refresh entries, and periodic Check calls remove entries that stopped
 * sending. Every public method takes lock_; Find and Add expect the caller to hold it. Keep-alive
 * calls return an outcome telling the caller whether to answer, publish the device list or fetch
 * server time. StartChecks sets the baseline that the first Check measures its gap from.
 */
#include "PTPClientTable.h"

#include <algorithm>
#include <mutex>

#include "XLog.h"

namespace {

// The device list is published again on the 5th, 15th and 30th answered keep-alive, besides a
// plug-in's first keep-alive.
bool IsDevicesListCount(uint32_t count) { return count == 5 || count == 15 || count == 30; }

// The 40th answered keep-alive asks for the cloud's time.
constexpr uint32_t kServerTimeCount = 40;

} // namespace

PTPClientTable::KeepAliveOutcome PTPClientTable::OnPTPKeepAlive(const std::string& id, int interval,
                                                                const std::string& address, int64_t now)
{
    std::lock_guard<XLock> guard(lock_);
    KeepAliveOutcome outcome;
    // The lookup includes the kind, so one id can be listed once as PTP and once as PTPO.
    _tagPTPClient* client = Find(id, false);
    if (!client) {
        client = Add(id, interval, false, now);
        // A full table returns the outcome without accepted set.
        if (!client) {
            return outcome;
        }
        client->address = address;
        outcome.accepted = true;
        outcome.is_new = true;
        outcome.publish_devices = true;
        outcome.table_size = clients_.size();
        return outcome;
    }
    outcome.accepted = true;
    client->last_seen = now;
    client->interval = interval;
    client->address = address;
    // The count stops at kMaxAnsweredKeepAlives; later keep-alives still refresh the entry but are
    // not answered, so the list and time triggers cannot fire again. Example: a count of 4 becomes
    // 5, is answered and publishes devices.
    if (client->keepalive_count < kMaxAnsweredKeepAlives) {
        ++client->keepalive_count;
        outcome.answered = true;
        outcome.publish_devices = IsDevicesListCount(client->keepalive_count);
        outcome.fetch_server_time = client->keepalive_count == kServerTimeCount;
    }
    outcome.count = client->keepalive_count;
    outcome.table_size = clients_.size();
    return outcome;
}

PTPClientTable::KeepAliveOutcome PTPClientTable::OnPTPOKeepAlive(const std::string& id, int interval, int64_t now)
{
    std::lock_guard<XLock> guard(lock_);
    KeepAliveOutcome outcome;
    _tagPTPClient* client = Find(id, true);
    if (!client) {
        // A new PTPO plug-in asks for server time at once; PTPO keep-alives are not counted.
        if (!Add(id, interval, true, now)) {
            return outcome;
        }
        outcome.is_new = true;
        outcome.fetch_server_time = true;
    } else {
        client->last_seen = now;
        client->interval = interval;
    }
    outcome.accepted = true;
    outcome.table_size = clients_.size();
    return outcome;
}

void PTPClientTable::StartChecks(int64_t now)
{
    std::lock_guard<XLock> guard(lock_);
    last_check_ = now;
}

std::vector<_tagPTPClient> PTPClientTable::Check(int64_t now)
{
    std::lock_guard<XLock> guard(lock_);
    std::vector<_tagPTPClient> removed;
    const int64_t gap = now - last_check_;
    last_check_ = now;
    // A gap above kMaxCheckGap or a negative gap is taken as a clock jump: every entry is
    // refreshed to now and none is removed, with one warning per entry.
    if (gap > kMaxCheckGap || gap < 0) {
        for (_tagPTPClient& client : clients_) {
            client.last_seen = now;
            XLOG_WARN("PTP keepalive check found unusual!update.");
        }
        return removed;
    }
    // stable_partition keeps live entries in order and moves overdue ones to the tail; those are
    // moved into the result, then erased.
    auto overdue = std::stable_partition(clients_.begin(), clients_.end(),
                                         [now](const _tagPTPClient& client) { return !IsOverdue(client, now); });
    for (auto it = overdue; it != clients_.end(); ++it) {
        if (it->is_ptp) {
            XLOG_WARN("Remove overtimed PTP Client %s", it->ptp_id.c_str());
        } else {
            XLOG_WARN("Remove overtimed PTPO Client %s", it->ptp_id.c_str());
        }
        removed.push_back(std::move(*it));
    }
    clients_.erase(overdue, clients_.end());
    return removed;
}

std::vector<std::string> PTPClientTable::Ids(bool ptpo) const
{
    std::lock_guard<XLock> guard(lock_);
    std::vector<std::string> ids;
    for (const _tagPTPClient& client : clients_) {
        if (client.is_ptpo == ptpo) {
            ids.push_back(client.ptp_id);
        }
    }
    return ids;
}

bool PTPClientTable::HasPTP(const std::string& id) const
{
    std::lock_guard<XLock> guard(lock_);
    return std::any_of(clients_.begin(), clients_.end(),
                       [&id](const _tagPTPClient& client) { return client.is_ptp && client.ptp_id == id; });
}

std::vector<std::string> PTPClientTable::PTPOOwners(const std::string& id) const
{
    std::lock_guard<XLock> guard(lock_);
    std::vector<std::string> owners;
    for (const _tagPTPClient& client : clients_) {
        if (client.is_ptpo && client.ptp_id == id) {
            owners.push_back(client.owner_client);
        }
    }
    return owners;
}

// Every PTPO entry gets the same owner.
void PTPClientTable::SetPTPOOwner(const std::string& owner_client)
{
    std::lock_guard<XLock> guard(lock_);
    for (_tagPTPClient& client : clients_) {
        if (client.is_ptpo) {
            client.owner_client = owner_client;
        }
    }
}

std::vector<_tagPTPClient> PTPClientTable::Snapshot() const
{
    std::lock_guard<XLock> guard(lock_);
    return clients_;
}

_tagPTPClient* PTPClientTable::Find(const std::string& id, bool ptpo)
{
    for (_tagPTPClient& client : clients_) {
        if (client.is_ptpo == ptpo && client.ptp_id == id) {
            return &client;
        }
    }
    return nullptr;
}

_tagPTPClient* PTPClientTable::Add(const std::string& id, int interval, bool ptpo, int64_t now)
{
    if (clients_.size() >= kMaxClients) {
        XLOG_WARN("PTP client table full, %s refused", id.c_str());
        return nullptr;
    }
    _tagPTPClient client;
    client.ptp_id = id;
    client.last_seen = now;
    client.interval = interval;
    client.is_ptpo = ptpo;
    client.is_ptp = !ptpo;
    clients_.push_back(std::move(client));
    // The pointer is invalidated by the next insert or erase, so it is used only under the same
    // lock.
    return &clients_.back();
}

// Example: with interval 60, an entry last seen 151 units ago gives 302 > 300 and is overdue; at
// 150 units it gives 300 and stays.
bool PTPClientTable::IsOverdue(const _tagPTPClient& client, int64_t now)
{
    // now - last seen > 2.5 intervals, in whole numbers.
    return 2 * (now - client.last_seen) > 5 * static_cast<int64_t>(client.interval);
}
