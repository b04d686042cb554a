/*
 * Lists the next firing times for a cron text or for a stored scene's enabled timer triggers,
 * printing one local time per line. It schedules every cron in a private horo context with a no-op
 * action, then repeatedly asks for the earliest firing and marks each matching entry as fired in
 * that minute, so the next query moves past it.
 */
#include "RiloNextCommand.h"

#include <sqlite3.h>

#include <algorithm>

#include "JsonText.h"
#include "SceneJsonReader.h"
#include "XGatewaySceneCtrl.h"
#include "horo.h"

namespace {

// No-op action; the context is only used to compute firing times.
int Ignore(void*)
{
    return 0;
}

bool IsCron(const std::string& text)
{
    horo_expr expr{};
    return processCronString(text.c_str(), &expr) == HORO_OK;
}

// Reads the scene text for the id from the PRODUCTS table in read-only mode; it returns empty when
// the database, the statement or the row is missing.
std::string StoredScene(const std::string& id, const std::string& db_file)
{
    sqlite3* db = nullptr;
    std::string text;
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT scene FROM PRODUCTS WHERE scene_id = ?1", -1, &statement, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(statement, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
                text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return text;
}

}  // namespace

std::string RiloNextCommand::Format(time_t t)
{
    struct tm local {};
    localtime_r(&t, &local);
    char buffer[64];
    strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S %z", &local);
    return buffer;
}

std::vector<std::string> RiloNextCommand::CronsOf(const std::string& what, const std::string& db_file)
{
    if (IsCron(what)) {
        return {what};
    }
    std::string platform = XGatewaySceneCtrl::PlatformCron(what);
    // A six-field platform text (five blanks), such as "0 30 7 * * ?", is tried as "30 7 * * *"
    // when it does not parse as it stands.
    if (std::count(what.begin(), what.end(), ' ') == 5 && IsCron(platform)) {
        return {platform};
    }
    std::vector<std::string> crons;
    Json::Value json;
    _XSceneStuction scene;
    std::string error;
    // Neither form is a cron, so the text is treated as a scene id looked up in the database.
    if (!JsonText::Parse(StoredScene(what, db_file), json) || !SceneJsonReader::Read(json, scene, error)) {
        return crons;
    }
    for (const _XTriggersStuction& trigger : scene.triggers) {
        if (trigger.type == "timer" && trigger.thing_state == 1) {
            crons.push_back(XGatewaySceneCtrl::PlatformCron(trigger.cron));
        }
    }
    return crons;
}

int RiloNextCommand::Run(const std::string& what, int count, const std::string& db_file, time_t from, FILE* out)
{
    std::vector<std::string> crons = CronsOf(what, db_file);
    horo_context* context = nullptr;
    // Exit code 2 when nothing can be scheduled; 0 otherwise, even if some crons were refused.
    if (crons.empty() || horo_init(&context) != HORO_OK) {
        fprintf(out, "%s: neither a cron text nor a stored scene with a timer\n", what.c_str());
        return 2;
    }
    struct Entry {
        int id;
        horo_expr expr;
    };
    std::vector<Entry> entries;
    for (const std::string& cron : crons) {
        Entry entry{};
        int code = horo_scheduleAction(context, cron.c_str(), Ignore, nullptr, &entry.id);
        if (code == HORO_OK) {
            processCronString(cron.c_str(), &entry.expr);
            entries.push_back(entry);
        } else {
            fprintf(out, "cron \"%s\" refused: %d\n", cron.c_str(), code);
        }
    }
    // count is clamped to the range from 1 to kMaxCount.
    count = std::min(std::max(count, 1), kMaxCount);
    time_t after = from;
    for (int i = 0; i < count; ++i) {
        time_t next = 0;
        if (horo_earliestFire(context, after, &next) != HORO_OK) {
            fprintf(out, "no firing within %d years\n", kHoroHorizonYears);
            break;
        }
        fprintf(out, "%s\n", Format(next).c_str());
        horo_time fired = horo_localTime(next);
        // Every entry that fires in this minute takes it as its last firing,
        // as horo_process would.
        for (const Entry& entry : entries) {
            // Without marking the fired entries, the next query would return this same minute
            // again.
            if (horo_matches(entry.expr.masks, &fired)) {
                horo_setLastFired(context, entry.id, &fired);
            }
        }
        after = next;
    }
    horo_destroy(context);
    return 0;
}
