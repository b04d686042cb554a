/*
 * Gives each trigger test a fresh module database in a temporary folder, and builds triggers from
 * JSON fragments that can be added to a manager under the fixture's lock.
 */
#include "TriggerFixture.h"

#include <vector>

#include "CapturedLog.h"
#include "DatabaseSchema.h"
#include "JsonText.h"
#include "ZarniTriggerManager.h"

void TriggerFixture::SetUp()
{
    // The tables are created before the store opens the file, and the log is cleared last so each
    // test sees only its own messages.
    ASSERT_EQ(0, DatabaseSchema::CreateTables(DatabaseSchema::kModule, dir_.path()));
    ASSERT_EQ(0, store_.OpenModuleDatabase(dir_.File("module.db")));
    CapturedLog::Clear();
}

std::unique_ptr<ZarniTrigger> TriggerFixture::MakeTrigger(uint32_t id, bool enable, const std::string& actions,
                                                          const std::string& conditions)
{
    Json::Value json;
    // The fragments are spliced into arrays, so an empty conditions string gives an empty
    // conditions list.
    if (!JsonText::Parse(R"({"actions":[)" + actions + R"(],"conditions":[)" + conditions + "]}", json)) {
        ADD_FAILURE() << "actions " << actions << " conditions " << conditions;
        return nullptr;
    }
    // Every trigger made here gets the same fixed creation date.
    auto trigger = std::make_unique<ZarniTrigger>(id, "2026-01-01 00:00:00");
    trigger->SetEnable(enable);
    trigger->SetName("t" + std::to_string(id));
    trigger->ReadFromJson(json);
    return trigger;
}

void TriggerFixture::AddTo(ZarniTriggerManager& manager, uint32_t id, bool enable, const std::string& actions,
                           const std::string& conditions)
{
    std::vector<std::unique_ptr<ZarniTrigger>> list;
    list.push_back(MakeTrigger(id, enable, actions, conditions));
    // An ASSERT in a void function returns from AddTo alone, so a null trigger never reaches the
    // manager.
    ASSERT_TRUE(list.back());
    std::lock_guard<std::mutex> guard(lock_);
    ASSERT_EQ(0, manager.AddTriggers(list));
}
