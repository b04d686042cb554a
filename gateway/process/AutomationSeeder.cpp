/*
 * Reads up to ten preset category and trigger lines from the settings, each a "|"-separated
 * record, and inserts them into the module database. Seed walks the numbers 1 to 10 and hands each
 * non-empty line to SeedCategory or SeedTrigger. These parse the whole line before binding
 * anything and count only the rows an insert really added, so existing identifiers keep their
 * rows. Each trigger also gets a disabled companion row whose identifier is 10 higher; the
 * trigger's settings JSON names that companion as its action.
 */
#include "AutomationSeeder.h"

#include <json/json.h>
#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "BasicDatabase.h"
#include "DatabaseSchema.h"
#include "GatewaySettings.h"
#include "SqlStatement.h"
#include "XLog.h"
#include "ZarniCore_Utils.h"

namespace {

// A whole decimal number that fits an int; false for anything else.
bool ParseInt(const std::string& text, int& out)
{
    // strtol reads nothing from an empty text yet leaves end on the terminator, so without this
    // check "" would parse as 0.
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    // Trailing text such as "12a" fails on end; the explicit bounds matter where long is wider
    // than int, e.g. "3000000000".
    if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

std::string Compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // An empty indentation writes the JSON on a single line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string Today()
{
    std::string date;
    ZarniCore_Utils::GetCurrentDateString(date);
    return date;
}

} // namespace

std::string AutomationSeeder::TriggerSettings(int id, const std::string& name)
{
    // Built as JSON, not pasted: a name from the file may hold quotes.
    Json::Value action;
    // For id 3, the single action has type 3 and lists trigger 13, the companion seeded alongside
    // it.
    action["triggers"].append(id + kCompanionOffset);
    action["type"] = 3;
    Json::Value settings;
    settings["actions"].append(action);
    // Set to an empty array so that the text carries "conditions":[] instead of leaving the member
    // out.
    settings["conditions"] = Json::Value(Json::arrayValue);
    settings["enable"] = true;
    settings["name"] = name;
    settings["trigger_id"] = id;
    return Compact(settings);
}

std::string AutomationSeeder::CompanionSettings(int companion_id)
{
    Json::Value settings;
    settings["actions"] = Json::Value(Json::arrayValue);
    settings["conditions"] = Json::Value(Json::arrayValue);
    settings["enable"] = false;
    settings["name"] = "";
    settings["trigger_id"] = companion_id;
    return Compact(settings);
}

int AutomationSeeder::InitCategoryAndTrigger(const GatewaySettings& settings, const std::string& app_dir)
{
    BasicDatabase db;
    if (db.OpenDatabase(DatabaseSchema::FilePath(DatabaseSchema::kModule, app_dir)) != 0) {
        XLOG_ERROR("InitCategoryAndTrigger: module database not opened");
        // A database that cannot be opened gives 0, the same as a run that added nothing.
        return 0;
    }
    return Seed(settings, db);
}

int AutomationSeeder::Seed(const GatewaySettings& settings, BasicDatabase& db)
{
    int added = 0;
    for (int n = 1; n <= kMaxEntries; ++n) {
        std::string text;
        settings.GetCategorySettings(ZarniCore_Utils::string_format("Category%d", n), text, "");
        if (!text.empty()) {
            added += SeedCategory(db, text);
        }
        // Cleared so that the category text cannot be read as the trigger if the getter leaves the
        // string untouched.
        text.clear();
        settings.GetTriggerSettings(ZarniCore_Utils::string_format("Trigger%d", n), text, "");
        if (!text.empty()) {
            added += SeedTrigger(db, text);
        }
    }
    return added;
}

int AutomationSeeder::SeedCategory(BasicDatabase& db, const std::string& text)
{
    // Form id|parent|type|name with an optional |extend_data; "5|0|1|Lights" gives a row with a
    // NULL extend_data.
    std::vector<std::string> fields = ZarniCore_Utils::string_split(text, "|");
    int id = 0, parent = 0, type = 0;
    if ((fields.size() != 4 && fields.size() != 5) || !ParseInt(fields[0], id) || !ParseInt(fields[1], parent) ||
        !ParseInt(fields[2], type)) {
        XLOG_WARN("Category setting %s ignored", text.c_str());
        return 0;
    }
    SqlStatement insert(db.GetDB(), "INSERT OR IGNORE INTO CATEGORY(id, parent_id, type, name, extend_data, "
                                    "createdate) VALUES(?, ?, ?, ?, ?, ?);");
    insert.Bind(1, id).Bind(2, parent).Bind(3, type).Bind(4, fields[3]);
    if (fields.size() == 5) {
        insert.Bind(5, fields[4]);
    } else {
        insert.BindNull(5);
    }
    insert.Bind(6, Today());
    if (!insert.Execute()) {
        XLOG_ERROR("InsertCategoryToDatabase SQL error: %s", insert.Error().c_str());
        return 0;
    }
    // INSERT OR IGNORE succeeds but changes no row when the id exists, so an existing category
    // counts 0.
    return sqlite3_changes(db.GetDB()) > 0 ? 1 : 0;
}

bool AutomationSeeder::InsertTrigger(BasicDatabase& db, int id, int enable, const std::string& name,
                                     const std::string& extend_data, const std::string& settings)
{
    SqlStatement insert(db.GetDB(), "INSERT OR IGNORE INTO TRIGGER(id, enable, name, extend_data, settings, "
                                    "createdate) VALUES(?, ?, ?, ?, ?, ?);");
    insert.Bind(1, id).Bind(2, enable).Bind(3, name).Bind(4, extend_data).Bind(5, settings).Bind(6, Today());
    if (!insert.Execute()) {
        XLOG_ERROR("InsertTriggerToDatabase SQL error: %s", insert.Error().c_str());
        return false;
    }
    return sqlite3_changes(db.GetDB()) > 0;
}

int AutomationSeeder::SeedTrigger(BasicDatabase& db, const std::string& text)
{
    std::vector<std::string> fields = ZarniCore_Utils::string_split(text, "|");
    int id = 0, enable = 0;
    if ((fields.size() != 3 && fields.size() != 4) || !ParseInt(fields[0], id) || !ParseInt(fields[1], enable) ||
        id < 0 || id > INT_MAX - kCompanionOffset) {
        XLOG_WARN("Trigger setting %s ignored", text.c_str());
        return 0;
    }
    const std::string& name = fields[2];
    std::string extend_data = fields.size() == 4 ? fields[3] : std::string();
    int companion = id + kCompanionOffset;
    int added = InsertTrigger(db, id, enable, name, extend_data, TriggerSettings(id, name)) ? 1 : 0;
    // The companion is inserted even when the trigger row already existed, and each insert is
    // ignored on its own; "3|1|Door" therefore adds 0, 1 or 2 rows (ids 3 and 13).
    added += InsertTrigger(db, companion, 0, "", "", CompanionSettings(companion)) ? 1 : 0;
    return added;
}
