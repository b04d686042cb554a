#pragma once

#include <map>
#include <string>

// One parsed line of a settings file.
struct ININode {
    std::string section;
    std::string key;
    std::string value;
};

// One section's keys and values.
using SubNode = std::map<std::string, std::string>;

// The scene engine's reader of "rilo.conf": sections in brackets, key=value
// lines; every blank and carriage return in keys and values is dropped, the
// first occurrence of a key in a section wins, sections of the same name are
// merged, and lines before the first section or without "=" are ignored.
//
// Not shared between threads: filled once at start, read afterwards.
class INIParser {
public:
    // 0, or -1 when the file cannot be opened.
    int ReadINI(const std::string& path);
    // Empty when missing.
    std::string GetValue(const std::string& section, const std::string& key) const;
    // The default when the value is empty or missing.
    std::string GetString(const std::string& section, const std::string& key, const std::string& fallback) const;
    // The leading decimal integer of the value (0 when it has none).
    int GetInt(const std::string& section, const std::string& key, int fallback) const;
    // The default when empty; true when the value starts with 1, T, t, Y, y, O or o.
    bool GetBoolean(const std::string& section, const std::string& key, bool fallback) const;

private:
    void AddLine(const std::string& line, std::string& section);

    std::map<std::string, SubNode> sections_;
};
