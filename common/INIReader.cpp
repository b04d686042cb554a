/*
 * Parses an INI file through inih's callback into one map keyed by the lowercased "section=name".
 * Typed lookups are answered from that map.
 */
#include "INIReader.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

std::string ToLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

INIReader::INIReader(const std::string& path) { Init(path); }

int INIReader::Init(const std::string& path)
{
    path_ = path;
    // Cleared so a second Init does not keep values from the earlier file, even when the new file
    // fails to open.
    values_.clear();
    error_ = ini_parse(path.c_str(), ValueHandler, this);
    return error_;
}

std::string INIReader::MakeKey(const std::string& section, const std::string& name)
{
    return ToLower(section + "=" + name);
}

int INIReader::ValueHandler(void* user, const char* section, const char* name, const char* value)
{
    auto* reader = static_cast<INIReader*>(user);
    std::string key = MakeKey(section ? section : "", name ? name : "");
    // emplace leaves an existing entry in place and reports it, which is how a repeated name is
    // detected and appended to: "a=1" then "a=2" reads back "1\n2".
    auto inserted = reader->values_.emplace(key, value ? value : "");
    if (!inserted.second) {
        inserted.first->second += "\n";
        inserted.first->second += value ? value : "";
    }
    // A non-zero return tells inih to carry on parsing.
    return 1;
}

bool INIReader::Find(const std::string& section, const std::string& name, std::string& value) const
{
    auto it = values_.find(MakeKey(section, name));
    if (it == values_.end()) {
        return false;
    }
    value = it->second;
    return true;
}

std::string INIReader::Get(const std::string& section, const std::string& name,
                           const std::string& default_value) const
{
    std::string value;
    return Find(section, name, value) ? value : default_value;
}

long INIReader::GetInteger(const std::string& section, const std::string& name, long default_value) const
{
    std::string value;
    if (!Find(section, name, value)) {
        return default_value;
    }
    char* end = nullptr;
    long n = strtol(value.c_str(), &end, 0);
    // Base 0 reads "0x10" as 16 and "010" as 8. Trailing text is ignored, so "12abc" gives 12 and
    // a repeated name gives its first value, while "abc" gives the default.
    return end > value.c_str() ? n : default_value;
}

double INIReader::GetReal(const std::string& section, const std::string& name, double default_value) const
{
    std::string value;
    if (!Find(section, name, value)) {
        return default_value;
    }
    char* end = nullptr;
    double n = strtod(value.c_str(), &end);
    return end > value.c_str() ? n : default_value;
}

bool INIReader::GetBoolean(const std::string& section, const std::string& name, bool default_value) const
{
    std::string value;
    if (!Find(section, name, value)) {
        return default_value;
    }
    // Lowercased first, so "Yes" and "ON" match, while "2" or "y" give the default.
    value = ToLower(value);
    if (value == "true" || value == "yes" || value == "on" || value == "1") {
        return true;
    }
    if (value == "false" || value == "no" || value == "off" || value == "0") {
        return false;
    }
    return default_value;
}
