#pragma once

#include <map>
#include <string>

#include "XLock.h"

// The process-wide configuration store: text values by key, filled from the
// settings files and the core database at start-up and read everywhere.
// Integers are kept as "%d" text, booleans as "true"/"false".
class Property {
public:
    static Property* GetInstance();

    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    // 0 with the stored value, 1 with the default when the key is absent.
    int GetProperty(const std::string& key, std::string& out, const std::string& default_value);
    int GetProperty(const std::string& key, int& out, int default_value);
    int GetProperty(const std::string& key, bool& out, bool default_value);

    void SetProperty(const std::string& key, const char* value);
    void SetProperty(const std::string& key, const std::string& value);
    void SetProperty(const std::string& key, int value);
    void SetProperty(const std::string& key, bool value);

private:
    Property() = default;

    bool Find(const std::string& key, std::string& value);

    XLock lock_;
    std::map<std::string, std::string> values_;
};
