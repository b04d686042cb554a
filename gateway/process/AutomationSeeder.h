#pragma once

#include <string>

class BasicDatabase;
class GatewaySettings;

// Seeds the categories and triggers that settings.ini presets, at every
// start: "Category%d" and "Trigger%d" of sections Category and Trigger, for
// 1 to 10. Each configured trigger runs a companion trigger whose
// identifier is 10 higher. Rows whose identifier exists stay as they are.
class AutomationSeeder {
public:
    static constexpr int kMaxEntries = 10;
    static constexpr int kCompanionOffset = 10;

    // Into module.db of the database directory; the number of rows added.
    static int InitCategoryAndTrigger(const GatewaySettings& settings, const std::string& app_dir);
    static int Seed(const GatewaySettings& settings, BasicDatabase& db);

    // The settings texts of a configured trigger and of its companion.
    static std::string TriggerSettings(int id, const std::string& name);
    static std::string CompanionSettings(int companion_id);

private:
    static int SeedCategory(BasicDatabase& db, const std::string& text);
    static int SeedTrigger(BasicDatabase& db, const std::string& text);
    static bool InsertTrigger(BasicDatabase& db, int id, int enable, const std::string& name,
                              const std::string& extend_data, const std::string& settings);
};
