/*
 * Implements the configuration store as a std::map of text values. XLock is held only inside Find
 * and the string SetProperty. The typed getters and setters convert through text, so
 * GetProperty(int) parses what SetProperty(int) wrote with std::to_string.
 */
#include "Property.h"

#include <cstdlib>
#include <mutex>

Property* Property::GetInstance()
{
    // A function-local static is built on the first call, initialised once even when first calls
    // race, and lives until the process ends.
    static Property g_the_property;
    return &g_the_property;
}

bool Property::Find(const std::string& key, std::string& value)
{
    std::lock_guard<XLock> guard(lock_);
    auto it = values_.find(key);
    if (it == values_.end()) {
        return false;
    }
    value = it->second;
    return true;
}

int Property::GetProperty(const std::string& key, std::string& out, const std::string& default_value)
{
    std::string value;
    if (!Find(key, value)) {
        out = default_value;
        return 1;
    }
    out = value;
    return 0;
}

int Property::GetProperty(const std::string& key, int& out, int default_value)
{
    std::string value;
    if (!Find(key, value)) {
        out = default_value;
        return 1;
    }
    // atoi turns text that is not numeric, such as "abc", into 0, and the call still returns 0 for
    // found.
    out = atoi(value.c_str());
    return 0;
}

int Property::GetProperty(const std::string& key, bool& out, bool default_value)
{
    std::string value;
    if (!Find(key, value)) {
        out = default_value;
        return 1;
    }
    // Only the exact text "true" reads as true; "TRUE" and "1" both read as false.
    out = value == "true";
    return 0;
}

void Property::SetProperty(const std::string& key, const char* value)
{
    // A null pointer is stored as an empty string rather than leaving the key absent.
    SetProperty(key, std::string(value ? value : ""));
}

void Property::SetProperty(const std::string& key, const std::string& value)
{
    std::lock_guard<XLock> guard(lock_);
    values_[key] = value;
}

void Property::SetProperty(const std::string& key, int value) { SetProperty(key, std::to_string(value)); }

void Property::SetProperty(const std::string& key, bool value) { SetProperty(key, value ? "true" : "false"); }
