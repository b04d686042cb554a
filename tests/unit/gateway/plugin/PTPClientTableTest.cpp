/*
 * Checks PTPClientTable, which tracks PTP and PTPO plug-in clients by id from their keep-alives
 * and removes those that go quiet. Check(now) returns the removed entries. A gap since the
 * previous check wider than kMaxCheckGap, or a clock going back, removes nothing and restarts
 * every wait. Each keep-alive returns an outcome: whether the id was accepted, new or answered,
 * and whether to send devices or fetch server time, driven by a per-client count. PTP and PTPO
 * keep-alives for one id make separate entries, and a full table refuses new ids.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "PTPClientTable.h"

namespace {

class ClientTableTest : public ::testing::Test {
protected:
    // Checks are timed from now_, so each test's clock starts at 1000.
    void SetUp() override { table_.StartChecks(now_); }

    // Moves time on in steps the check takes as ordinary, checking after
    // each, and returns what was removed on the way.
    std::vector<_tagPTPClient> Advance(int64_t seconds)
    {
        std::vector<_tagPTPClient> removed;
        while (seconds > 0) {
            // Steps of at most kMaxCheckGap keep each Check within the gap it treats as ordinary,
            // so a long wait still removes clients.
            const int64_t step = std::min<int64_t>(seconds, PTPClientTable::kMaxCheckGap);
            now_ += step;
            seconds -= step;
            for (_tagPTPClient& client : table_.Check(now_)) {
                removed.push_back(std::move(client));
            }
        }
        return removed;
    }

    PTPClientTable::KeepAliveOutcome KeepAlive(const std::string& id, int interval = 10)
    {
        return table_.OnPTPKeepAlive(id, interval, "", now_);
    }

    PTPClientTable table_;
    int64_t now_ = 1000;
    LogCapture log_;
};

TEST(PTPClientTableIntervalTest, AcceptsThreeTo180Seconds)
{
    EXPECT_FALSE(PTPClientTable::IsValidInterval(2));
    EXPECT_TRUE(PTPClientTable::IsValidInterval(3));
    EXPECT_TRUE(PTPClientTable::IsValidInterval(180));
    EXPECT_FALSE(PTPClientTable::IsValidInterval(181));
    EXPECT_FALSE(PTPClientTable::IsValidInterval(-30));
}

class RemovalTest : public ClientTableTest, public ::testing::WithParamInterface<int> {};

// Removal comes once more than 2.5 intervals have passed, not at 2.5.
TEST_P(RemovalTest, AfterTwoAndAHalfIntervals)
{
    const int interval = GetParam();
    KeepAlive("gw", interval);
    table_.OnPTPOKeepAlive("gw", interval, now_);
    // Integer arithmetic gives 7 for interval 3, 25 for 10 and 450 for 180.
    const int64_t limit = interval * 5 / 2;
    EXPECT_TRUE(Advance(limit).empty());
    EXPECT_EQ(2u, table_.Snapshot().size());
    // 2.5 intervals rounded down are still within; one second more is past.
    std::vector<_tagPTPClient> removed = Advance(1);
    ASSERT_EQ(2u, removed.size());
    // The PTP entry comes back first, then the PTPO entry.
    EXPECT_TRUE(removed[0].is_ptp);
    EXPECT_TRUE(removed[1].is_ptpo);
    EXPECT_TRUE(table_.Snapshot().empty());
    EXPECT_TRUE(log_.Saw("Remove overtimed PTP Client gw"));
    EXPECT_TRUE(log_.Saw("Remove overtimed PTPO Client gw"));
}

INSTANTIATE_TEST_SUITE_P(Intervals, RemovalTest, ::testing::Values(3, 10, 180));

TEST_F(ClientTableTest, KeepAliveKeepsAPlugInAlive)
{
    KeepAlive("gw", 10);
    for (int i = 0; i < 10; ++i) {
        // Twenty seconds is under 25, the limit for interval 10, so each keep-alive arrives in
        // time.
        EXPECT_TRUE(Advance(20).empty());
        KeepAlive("gw", 10);
    }
    EXPECT_EQ(1u, table_.Snapshot().size());
}

TEST_F(ClientTableTest, HeldUpCheckRemovesNothingAndRestartsTheWait)
{
    KeepAlive("gw", 3);
    // Eleven seconds in one step is wider than an ordinary gap, so the check logs and resets
    // instead of removing.
    now_ += 11;
    EXPECT_TRUE(table_.Check(now_).empty());
    EXPECT_TRUE(log_.Saw("PTP keepalive check found unusual!update."));
    // The wait restarted at the held-up check: 7 seconds later is still within 2.5 × 3, and one
    // second more removes the client.
    EXPECT_TRUE(Advance(7).empty());
    EXPECT_EQ(1u, Advance(1).size());
}

TEST_F(ClientTableTest, ClockGoingBackRemovesNothing)
{
    KeepAlive("gw", 3);
    now_ -= 100;
    // Time going back is handled like a held-up check, with the wait restarting from the new now.
    EXPECT_TRUE(table_.Check(now_).empty());
    EXPECT_TRUE(Advance(7).empty());
    EXPECT_EQ(1u, Advance(1).size());
}

TEST_F(ClientTableTest, FirstKeepAliveAsksForDevicesWithoutAnswer)
{
    PTPClientTable::KeepAliveOutcome first = KeepAlive("gw");
    EXPECT_TRUE(first.accepted);
    EXPECT_TRUE(first.is_new);
    // The first keep-alive is not answered, but it still asks for the device list.
    EXPECT_FALSE(first.answered);
    EXPECT_TRUE(first.publish_devices);
}

TEST_F(ClientTableTest, AnsweredKeepAlivesAskForDevicesAt5_15_30AndTimeAt40)
{
    KeepAlive("gw");
    std::vector<uint32_t> devices_at;
    std::vector<uint32_t> time_at;
    // The first keep-alive is outside this loop, and the positions at which devices and server
    // time are requested are read from outcome.count.
    for (int i = 0; i < 45; ++i) {
        PTPClientTable::KeepAliveOutcome outcome = KeepAlive("gw");
        ASSERT_TRUE(outcome.answered);
        if (outcome.publish_devices) {
            devices_at.push_back(outcome.count);
        }
        if (outcome.fetch_server_time) {
            time_at.push_back(outcome.count);
        }
    }
    EXPECT_EQ((std::vector<uint32_t>{5, 15, 30}), devices_at);
    EXPECT_EQ((std::vector<uint32_t>{40}), time_at);
}

TEST_F(ClientTableTest, AnswersStopAfter10000)
{
    KeepAlive("gw");
    for (uint32_t i = 0; i < PTPClientTable::kMaxAnsweredKeepAlives; ++i) {
        ASSERT_TRUE(KeepAlive("gw").answered);
    }
    // After kMaxAnsweredKeepAlives answers, a client is still accepted but gets no answer and no
    // device request, and its count reads 10000.
    PTPClientTable::KeepAliveOutcome late = KeepAlive("gw");
    EXPECT_TRUE(late.accepted);
    EXPECT_FALSE(late.answered);
    EXPECT_FALSE(late.publish_devices);
    EXPECT_EQ(10000u, late.count);
}

TEST_F(ClientTableTest, LaterIntervalReplacesTheFirst)
{
    KeepAlive("gw", 3);
    KeepAlive("gw", 180);
    // 400 seconds is within 2.5 × 180 = 450 but far past 2.5 × 3, so the later interval is the one
    // in force.
    EXPECT_TRUE(Advance(400).empty());
}

TEST_F(ClientTableTest, PTPAndPTPOOfOneIdAreTwoEntries)
{
    KeepAlive("gw");
    PTPClientTable::KeepAliveOutcome ptpo = table_.OnPTPOKeepAlive("gw", 10, now_);
    EXPECT_TRUE(ptpo.is_new);
    // A new PTPO entry asks for server time at once.
    EXPECT_TRUE(ptpo.fetch_server_time);
    EXPECT_FALSE(table_.OnPTPOKeepAlive("gw", 10, now_).is_new);
    EXPECT_EQ((std::vector<std::string>{"gw"}), table_.Ids(false));
    EXPECT_EQ((std::vector<std::string>{"gw"}), table_.Ids(true));
    EXPECT_TRUE(table_.HasPTP("gw"));
    EXPECT_FALSE(table_.HasPTP("other"));
}

TEST_F(ClientTableTest, SwitchSetsTheOwnerOfEveryPTPO)
{
    table_.OnPTPOKeepAlive("a", 10, now_);
    table_.OnPTPOKeepAlive("b", 10, now_);
    KeepAlive("a");
    // The PTPO owner starts empty until SetPTPOOwner is called.
    EXPECT_EQ((std::vector<std::string>{""}), table_.PTPOOwners("a"));
    table_.SetPTPOOwner("master-7");
    EXPECT_EQ((std::vector<std::string>{"master-7"}), table_.PTPOOwners("a"));
    EXPECT_EQ((std::vector<std::string>{"master-7"}), table_.PTPOOwners("b"));
    for (const _tagPTPClient& client : table_.Snapshot()) {
        // SetPTPOOwner changes only PTPO entries, so the PTP entry for "a" keeps an empty owner.
        EXPECT_EQ(client.is_ptpo ? "master-7" : "", client.owner_client);
    }
}

TEST_F(ClientTableTest, FullTableRefusesNewIdsButKeepsKnownOnes)
{
    for (size_t i = 0; i < PTPClientTable::kMaxClients; ++i) {
        ASSERT_TRUE(KeepAlive("p" + std::to_string(i)).accepted);
    }
    // Once the table is full, a new id is refused for both PTP and PTPO, while a known id is still
    // answered.
    EXPECT_FALSE(KeepAlive("intruder").accepted);
    EXPECT_FALSE(table_.OnPTPOKeepAlive("intruder", 10, now_).accepted);
    EXPECT_TRUE(KeepAlive("p0").answered);
    EXPECT_EQ(PTPClientTable::kMaxClients, table_.Snapshot().size());
    EXPECT_TRUE(log_.Saw("PTP client table full, intruder refused"));
}

} // namespace
