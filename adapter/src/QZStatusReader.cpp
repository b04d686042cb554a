/*
 * Helpers that each pull one typed value out of a status object into a caller's field and return
 * whether they did. tenths, integer, mapped and downtime write the field only on success, so a
 * failed read leaves the old value in place.
 */
#include "QZStatusReader.h"

#include <cmath>
#include <cstdio>

#include "LSC_Logger.h"
#include "QN_Json.h"

bool QZStatusReader::tenths(const Json::Value& status, const char* key, std::string& out)
{
    double degrees = 0;
    // Magnitudes above a million are refused, so the product by ten stays well inside long. 21.46
    // degrees becomes 214.6, which rounds to 215.
    if (!QN_Json::getNumber(status, key, degrees) || std::fabs(degrees) > 1e6) {
        return false;
    }
    out = std::to_string(std::lround(degrees * 10));
    return true;
}

bool QZStatusReader::text(const Json::Value& status, const char* key, std::string& out)
{
    return QN_Json::getText(status, key, out);
}

bool QZStatusReader::flag(const Json::Value& status, const char* key, bool& out)
{
    return QN_Json::getBool(status, key, out);
}

bool QZStatusReader::integer(const Json::Value& status, const char* key, int& out)
{
    long long value = 0;
    if (!QN_Json::getInt(status, key, value) || value < -1000000000LL || value > 1000000000LL) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

bool QZStatusReader::mapped(const Json::Value& status, const char* key, const Mapping& mapping, std::string& out,
                            const char* warning)
{
    std::string value;
    if (!QN_Json::getString(status, key, value)) {
        return false;
    }
    for (const auto& entry : mapping) {
        if (value == entry.first) {
            out = entry.second;
            return true;
        }
    }
    LSC_WARN("%s:%s.\n", warning, value.c_str());
    return false;
}

bool QZStatusReader::downtime(const std::string& hhmm, int& out)
{
    unsigned hours = 0;
    unsigned minutes = 0;
    char tail = 0;
    // Each part takes at most two digits. A trailing character makes sscanf return 3 and fails, so
    // 07:30 gives 450 minutes while 07:30x or 7 is refused. Hours are not capped.
    if (hhmm.size() > 8 || std::sscanf(hhmm.c_str(), "%2u:%2u%c", &hours, &minutes, &tail) != 2 || minutes > 59) {
        return false;
    }
    out = static_cast<int>(hours * 60 + minutes);
    return true;
}
