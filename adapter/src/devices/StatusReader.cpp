/*
 * Helpers that each read one member of a hub status into a field and return whether they did so.
 * On failure they leave the field untouched, so a partial status updates only what it names.
 */
#include "StatusReader.h"

#include <cmath>
#include <cstdio>

#include "CheckedJson.h"
#include "LSC_Logger.h"

bool StatusReader::tenths(const Json::Value& status, const char* key, std::string& out)
{
    double degrees = 0;
    if (!CheckedJson::getNumber(status, key, degrees) || std::fabs(degrees) > 1e6) {
        return false;
    }
    // Rounds to the nearest tenth, so 21.46 gives "215"; the million bound keeps the product
    // within the range of long.
    out = std::to_string(std::lround(degrees * 10));
    return true;
}

bool StatusReader::text(const Json::Value& status, const char* key, std::string& out)
{
    return CheckedJson::getText(status, key, out);
}

bool StatusReader::flag(const Json::Value& status, const char* key, bool& out)
{
    return CheckedJson::getBool(status, key, out);
}

bool StatusReader::integer(const Json::Value& status, const char* key, int& out)
{
    long long value = 0;
    // Values beyond a billion in magnitude are refused, so the cast to int cannot overflow.
    if (!CheckedJson::getInt(status, key, value) || value < -1000000000LL || value > 1000000000LL) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

bool StatusReader::mapped(const Json::Value& status, const char* key, const Mapping& mapping, std::string& out,
                          const char* warning)
{
    std::string value;
    if (!CheckedJson::getString(status, key, value)) {
        return false;
    }
    // Entries are compared in order and the first match wins; when nothing matches, the value is
    // logged with the caller's warning text.
    for (const auto& entry : mapping) {
        if (value == entry.first) {
            out = entry.second;
            return true;
        }
    }
    LSC_WARN("%s:%s.\n", warning, value.c_str());
    return false;
}

bool StatusReader::downtime(const std::string& hhmm, int& out)
{
    unsigned hours = 0;
    unsigned minutes = 0;
    char tail = 0;
    // Each part takes at most two digits and nothing may follow the minutes. So "7:05" gives 425,
    // while "07:05x", "123:00" and "07:60" fail. Hours are not capped, so "99:59" gives 5999.
    if (hhmm.size() > 8 || std::sscanf(hhmm.c_str(), "%2u:%2u%c", &hours, &minutes, &tail) != 2 || minutes > 59) {
        return false;
    }
    out = static_cast<int>(hours * 60 + minutes);
    return true;
}
