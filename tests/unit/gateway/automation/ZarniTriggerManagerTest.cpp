/*
 * Exercises ZarniTriggerManager over the fixture's store and recording host. It covers the order
 * in which linked triggers run, a long chain, the answers to an app's execute request, a duplicate
 * add within a time window, storing and reloading, memory kept as it was when the store fails, and
 * cleanup when a trigger or a device goes away. Each trigger's set action targets a MAC made from
 * its own id, so the host's list of set MACs shows which triggers ran and in what order. Calls
 * that read or change a manager hold lock_. Reloads use a second manager on the same store with
 * its own lock.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "CapturedLog.h"
#include "HexBytes.h"
#include "JsonText.h"
#include "TriggerFixture.h"
#include "XByteBuf.h"
#include "ZarniResult.h"
#include "ZarniTriggerManager.h"

namespace {

// Eight uppercase hex digits, so 101 gives "00000065".
std::string MacOf(uint32_t id)
{
    char text[16];
    snprintf(text, sizeof(text), "%08X", id);
    return text;
}

// A datapoint action on the device named after the trigger.
std::string SetAction(uint32_t id)
{
    // A type 1 action that sets datapoint 1 to 1 on product "P" at the MAC made from id.
    return R"({"type":1,"mac":")" + MacOf(id) + R"(","product_id":"P","datapoints":[{"index":1,"type":2,"value":1}]})";
}

std::string LinkAction(const std::vector<uint32_t>& ids)
{
    std::string list;
    for (uint32_t id : ids) {
        // Joins the ids with commas, so {102, 103} gives "102,103".
        list += (list.empty() ? "" : ",") + std::to_string(id);
    }
    return R"({"type":3,"triggers":[)" + list + "]}";
}

// Parses and recompacts the text, so an expected action list has the spacing and key order that
// ActionsOf produces.
std::string Norm(const std::string& text)
{
    Json::Value json;
    EXPECT_TRUE(JsonText::Parse(text, json)) << text;
    return JsonText::Compact(json);
}

class ZarniTriggerManagerTest : public TriggerFixture {
protected:
    void Add(uint32_t id, bool enable, const std::string& actions, const std::string& conditions = "")
    {
        AddTo(manager_, id, enable, actions, conditions);
    }

    // Locks lock_ even when given a second manager; if the trigger is not found, the result is the
    // empty string.
    std::string RecordOf(ZarniTriggerManager& manager, uint32_t id)
    {
        std::lock_guard<std::mutex> guard(lock_);
        ZarniTrigger* trigger = nullptr;
        EXPECT_TRUE(manager.FindTrigger(id, &trigger));
        XByteBuf out;
        if (trigger) {
            trigger->WriteToXBytes(out);
        }
        return Hex(out.BufferPtr(), out.BufferLen());
    }

    std::string ActionsOf(uint32_t id)
    {
        std::lock_guard<std::mutex> guard(lock_);
        ZarniTrigger* trigger = nullptr;
        EXPECT_TRUE(manager_.FindTrigger(id, &trigger));
        Json::Value json;
        // Only the actions array is returned, as compact JSON.
        trigger->WriteToJson(json, true);
        return JsonText::Compact(json["actions"]);
    }

    // A fixed start instant; the duplicate window in ReadNewTrigger is measured from it.
    std::atomic<int64_t> now_{1800000000};
    // The manager shares lock_ with the fixture, so the helpers that take it guard the same data
    // as the manager's callers.
    ZarniTriggerManager manager_{lock_, &store_, &host_, AutomationClock([this] { return now_.load(); })};
};

struct WalkCase {
    const char* name;
    std::vector<std::tuple<uint32_t, bool, std::string>> triggers;
    std::vector<uint32_t> expected;
};

TEST_F(ZarniTriggerManagerTest, LinkagesRunEachTriggerOnceInNestingOrder)
{
    // Each case runs 101 and lists whose sets should appear. A linkage runs its target, with all
    // of that target's actions, before the next action, so "nested before the rest" gives 102 then
    // 101, and "diamond" reaches 104 through 102 before 103. A trigger that has already run does
    // not run again, which ends the cycle and the self link. Disabled and unknown targets are
    // skipped.
    const std::vector<WalkCase> cases = {
        {"chain",
         {{101, true, SetAction(101) + "," + LinkAction({102})},
          {102, true, SetAction(102) + "," + LinkAction({103})},
          {103, true, SetAction(103)}},
         {101, 102, 103}},
        {"nested before the rest",
         {{101, true, LinkAction({102}) + "," + SetAction(101)}, {102, true, SetAction(102)}},
         {102, 101}},
        {"cycle",
         {{101, true, SetAction(101) + "," + LinkAction({102})}, {102, true, SetAction(102) + "," + LinkAction({101})}},
         {101, 102}},
        {"self", {{101, true, SetAction(101) + "," + LinkAction({101, 101})}}, {101}},
        {"diamond",
         {{101, true, SetAction(101) + "," + LinkAction({102, 103})},
          {102, true, SetAction(102) + "," + LinkAction({104})},
          {103, true, SetAction(103) + "," + LinkAction({104})},
          {104, true, SetAction(104)}},
         {101, 102, 104, 103}},
        {"disabled and unknown skipped",
         {{101, true, LinkAction({102, 999, 103})}, {102, false, SetAction(102)}, {103, true, SetAction(103)}},
         {103}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Clears every trigger left from the previous case, so each case starts from an empty
            // manager.
            std::lock_guard<std::mutex> guard(lock_);
            std::vector<uint32_t> removed;
            std::vector<uint32_t> all;
            for (int i = 0; i < manager_.GetTriggerCount(); ++i) {
                ZarniTrigger* trigger = nullptr;
                manager_.GetTrigger(i, &trigger);
                all.push_back(trigger->GetTriggerID());
            }
            manager_.DeleteTriggers(all, removed);
        }
        for (const auto& [id, enable, actions] : c.triggers) {
            Add(id, enable, actions);
        }
        // The host keeps its sets across cases, so only the sets recorded after this count are
        // compared.
        const size_t before = host_.Sets().size();
        EXPECT_EQ(ZarniTriggerManager::kAppExecuted, manager_.ExecuteForApp(101));
        std::vector<std::string> macs = host_.SetMacs();
        std::vector<std::string> expected;
        for (uint32_t id : c.expected) {
            expected.push_back(MacOf(id));
        }
        EXPECT_EQ(expected, std::vector<std::string>(macs.begin() + static_cast<long>(before), macs.end()));
    }
}

TEST_F(ZarniTriggerManagerTest, ALongChainRunsToItsEndOnAFlatStack)
{
    // 20000 triggers, each linking to the next, with the last linking to 21001, which is not
    // there; every one must run once and in order, ending with the MAC of 21000.
    constexpr uint32_t kLength = 20000;
    std::vector<std::unique_ptr<ZarniTrigger>> chain;
    for (uint32_t id = 1001; id < 1001 + kLength; ++id) {
        chain.push_back(MakeTrigger(id, true, SetAction(id) + "," + LinkAction({id + 1})));
        ASSERT_TRUE(chain.back());
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        ASSERT_EQ(0, manager_.AddTriggers(chain));
    }
    manager_.ExecuteForApp(1001);
    std::vector<std::string> macs = host_.SetMacs();
    ASSERT_EQ(kLength, macs.size());
    EXPECT_EQ(MacOf(1001 + kLength - 1), macs.back());
}

TEST_F(ZarniTriggerManagerTest, AnAppsExecuteAnswersUnknownDisabledAndLeavesADelayToTheEngine)
{
    // The type 7 condition carries a delay; running 101 sets nothing and logs
    // E_CONDITION_DELAY_TRIGGER, both when run directly and when reached from 103, so the log
    // holds it twice.
    Add(101, true, SetAction(101), R"({"type":7,"delay":5,"last_trigger_time":0})");
    Add(102, false, SetAction(102));
    Add(103, true, SetAction(103) + "," + LinkAction({101}));
    // The three answers are for an unknown id, a disabled trigger, and a run.
    EXPECT_EQ(ZarniTriggerManager::kAppUnknown, manager_.ExecuteForApp(999));
    EXPECT_EQ(ZarniTriggerManager::kAppDisabled, manager_.ExecuteForApp(102));
    EXPECT_EQ(ZarniTriggerManager::kAppExecuted, manager_.ExecuteForApp(101));
    EXPECT_TRUE(host_.Sets().empty());
    EXPECT_EQ(ZarniTriggerManager::kAppExecuted, manager_.ExecuteForApp(103));
    EXPECT_EQ(std::vector<std::string>{MacOf(103)}, host_.SetMacs());
    EXPECT_EQ(2, CapturedLog::Count("E_CONDITION_DELAY_TRIGGER"));
}

XByteBuf Body(const std::string& name)
{
    // A minimal body holding the byte 1, the name, a 16-bit zero and two zero bytes, rewound so
    // that ReadNewTrigger reads it from the start.
    XByteBuf body;
    body.WriteByte(1);
    body.WriteUTF(name);
    body.WriteInt16(0);
    body.WriteByte(0);
    body.WriteByte(0);
    body.Rewind();
    return body;
}

TEST_F(ZarniTriggerManagerTest, ASameNamedAddWithinFiftyNineSecondsIsTheFirstTrigger)
{
    std::lock_guard<std::mutex> guard(lock_);
    std::unique_ptr<ZarniTrigger> first;
    uint32_t drawn = 0;
    XByteBuf body = Body("lamp");
    ASSERT_EQ(ZarniTriggerManager::kCreated, manager_.ReadNewTrigger(body, first, nullptr, drawn));
    const uint32_t first_id = first->GetTriggerID();
    std::vector<std::unique_ptr<ZarniTrigger>> list;
    list.push_back(std::move(first));
    ASSERT_EQ(0, manager_.AddTriggers(list));

    const struct {
        int64_t offset;
        bool duplicate;
    } cases[] = {{0, true}, {59, true}, {60, false}, {-1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        now_ = 1800000000 + c.offset;
        std::unique_ptr<ZarniTrigger> again;
        ZarniTrigger* existing = nullptr;
        XByteBuf repeat = Body("lamp");
        // On a duplicate, existing points at the first trigger and no new trigger is made.
        int rc = manager_.ReadNewTrigger(repeat, again, &existing, drawn);
        EXPECT_EQ(c.duplicate ? ZarniTriggerManager::kDuplicate : ZarniTriggerManager::kCreated, rc);
        if (c.duplicate) {
            EXPECT_EQ(first_id, existing->GetTriggerID());
            EXPECT_FALSE(again);
        }
    }
}

TEST_F(ZarniTriggerManagerTest, AStoredTriggerLoadsBackToTheSameRecord)
{
    // Uses action types 1 to 3 and condition types 1 to 7, so the reload checks that each kind
    // survives storage.
    Add(101, true,
        SetAction(101) + "," + LinkAction({5, 6}) +
            R"(,{"type":2,"category_id":33,"products":[{"product_id":"Q","datapoints":[{"index":3,"type":6,"value":"hi"}]}]})",
        R"({"type":4,"mac":"A1B2","product_id":"P","compare_method":1,"datapoints":[{"index":1,"type":9,"value":7}]},)"
        R"({"type":1,"delay":4,"create":12},{"type":2,"repeat_type":1,"repeat_value":127},)"
        R"({"type":3,"from":1,"to":2,"create":3},{"type":5,"date":9},{"type":6,"from":1,"to":2},)"
        R"({"type":7,"delay":1,"last_trigger_time":2})");
    {
        std::lock_guard<std::mutex> guard(lock_);
        ZarniTrigger* trigger = nullptr;
        ASSERT_TRUE(manager_.FindTrigger(101, &trigger));
        const unsigned char extend[] = {0, 1, 2, 0xFF};
        // The extend data set on the live trigger reaches the store through a copy passed to
        // ReplaceTriggers, which returns one result per trigger.
        trigger->SetExtendData(extend, 4);
        std::vector<std::unique_ptr<ZarniTrigger>> edited;
        edited.push_back(manager_.CopyTrigger(*trigger));
        ASSERT_EQ(std::vector<int>{0}, manager_.ReplaceTriggers(edited));
    }
    std::mutex other_lock;
    // A second manager on the same store, given no clock, loads the stored triggers; the two
    // records must match byte for byte.
    ZarniTriggerManager loaded(other_lock, &store_, &host_);
    ASSERT_EQ(0, loaded.LoadTriggersFromDatabase());
    std::string expected = RecordOf(manager_, 101);
    EXPECT_EQ(expected, RecordOf(loaded, 101));
    // The record carries the extend data as a length of 0004 followed by its four bytes.
    EXPECT_NE(std::string::npos, expected.find("0004"
                                               "000102ff"));
}

TEST_F(ZarniTriggerManagerTest, AFailedStoreKeepsMemoryAsItWas)
{
    Add(101, true, SetAction(101));
    const std::string before = RecordOf(manager_, 101);
    std::string error;
    // SQLite triggers on the TRIGGER table abort every insert, update and delete, so each store
    // call below fails.
    ASSERT_TRUE(BasicDatabase::ExecPlain(store_.GetDB(),
                                         "CREATE TRIGGER refuse_update BEFORE UPDATE ON TRIGGER BEGIN "
                                         "SELECT RAISE(ABORT, 'refused'); END;"
                                         "CREATE TRIGGER refuse_insert BEFORE INSERT ON TRIGGER BEGIN "
                                         "SELECT RAISE(ABORT, 'refused'); END;"
                                         "CREATE TRIGGER refuse_delete BEFORE DELETE ON TRIGGER BEGIN "
                                         "SELECT RAISE(ABORT, 'refused'); END;",
                                         error))
        << error;
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::unique_ptr<ZarniTrigger>> added;
        added.push_back(std::make_unique<ZarniTrigger>(102, "2026-01-01 00:00:00"));
        added.push_back(std::make_unique<ZarniTrigger>(103, "2026-01-01 00:00:00"));
        // The failed add leaves neither new trigger in memory, and the count stays 1.
        EXPECT_EQ(ZARNI_ERR_DB_STATEMENT, manager_.AddTriggers(added));
        EXPECT_EQ(1, manager_.GetTriggerCount());

        ZarniTrigger* trigger = nullptr;
        ASSERT_TRUE(manager_.FindTrigger(101, &trigger));
        std::vector<std::unique_ptr<ZarniTrigger>> edited;
        edited.push_back(manager_.CopyTrigger(*trigger));
        edited.back()->SetName("changed");
        edited.back()->ClearActions();
        // The replace reports one error for its one trigger, and the trigger in memory keeps its
        // old name and actions.
        EXPECT_EQ(std::vector<int>{ZARNI_ERR_DB_STATEMENT}, manager_.ReplaceTriggers(edited));

        std::vector<uint32_t> removed;
        EXPECT_EQ(ZARNI_ERR_DB_STATEMENT, manager_.DeleteTriggers({101}, removed));
        EXPECT_TRUE(removed.empty());
        EXPECT_EQ(1, manager_.GetTriggerCount());
    }
    // The record is the same, byte for byte, as before the three failed calls.
    EXPECT_EQ(before, RecordOf(manager_, 101));
}

TEST_F(ZarniTriggerManagerTest, DeletingATriggerTakesItOutOfOtherTriggersLinkages)
{
    Add(101, true, LinkAction({102, 103}) + "," + SetAction(101));
    Add(104, true, LinkAction({102}) + "," + SetAction(104));
    Add(102, true, SetAction(102));
    Add(103, true, SetAction(103));
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<uint32_t> removed;
        // The unknown id 3 is passed over, and only 102 is reported as removed.
        ASSERT_EQ(0, manager_.DeleteTriggers({102, 3}, removed));
        EXPECT_EQ(std::vector<uint32_t>{102}, removed);
    }
    // 101's linkage loses 102 but keeps 103, while 104's linkage, left with no targets, is dropped
    // entirely.
    EXPECT_EQ(Norm("[" + LinkAction({103}) + "," + SetAction(101) + "]"), ActionsOf(101));
    EXPECT_EQ(Norm("[" + SetAction(104) + "]"), ActionsOf(104));
    std::mutex other_lock;
    ZarniTriggerManager loaded(other_lock, &store_, &host_);
    ASSERT_EQ(0, loaded.LoadTriggersFromDatabase());
    // The trimmed linkages were stored too, so a reload gives the same records and no 102.
    EXPECT_EQ(RecordOf(manager_, 101), RecordOf(loaded, 101));
    EXPECT_EQ(RecordOf(manager_, 104), RecordOf(loaded, 104));
    std::lock_guard<std::mutex> guard(other_lock);
    EXPECT_FALSE(loaded.FindTrigger(102, nullptr));
}

TEST_F(ZarniTriggerManagerTest, ADepartedDeviceLeavesEveryTriggerThatNamedIt)
{
    const std::string gone = MacOf(7);
    Add(101, true, SetAction(7) + "," + SetAction(8) + R"(,{"type":2,"category_id":1,"products":[]})",
        R"({"type":4,"mac":")" + gone +
            R"(","product_id":"P","compare_method":0,"datapoints":[]},{"type":5,"date":1})");
    Add(102, true, SetAction(8));
    const std::string untouched = RecordOf(manager_, 102);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Removes every action on ("P", gone) from 101, while the set on device 8 and the category
        // action stay in their order.
        manager_.TriggersDeviceDel("P", gone);
    }
    EXPECT_EQ(Norm("[" + SetAction(8) + R"(,{"category_id":1,"products":[],"type":2}])"), ActionsOf(101));
    // 102 never named the departed device, and its record is unchanged.
    EXPECT_EQ(untouched, RecordOf(manager_, 102));
    std::mutex other_lock;
    ZarniTriggerManager loaded(other_lock, &store_, &host_);
    ASSERT_EQ(0, loaded.LoadTriggersFromDatabase());
    EXPECT_EQ(RecordOf(manager_, 101), RecordOf(loaded, 101));
}

} // namespace
