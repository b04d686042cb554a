/*
 * Reads a settings file line by line into sections, each a map from key to value, and answers
 * typed lookups with defaults. ReadINI tracks the current section and passes each later line to
 * AddLine; every getter goes through GetValue.
 */
#include "INIParser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// Blanks are removed anywhere in the text, not only at the ends: "a b = 1 2" gives key "ab" and
// value "12".
std::string WithoutBlanks(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r') {
            out += c;
        }
    }
    return out;
}

}  // namespace

int INIParser::ReadINI(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        return -1;
    }
    std::string line;
    std::string section;
    bool have_section = false;
    while (std::getline(file, line)) {
        size_t open = line.find('[');
        size_t close = line.find(']');
        // Any line holding both brackets counts as a header, including a key=value line whose
        // value holds them. A "]" before the "[" gives the empty section name.
        if (open != std::string::npos && close != std::string::npos) {
            section = close > open ? line.substr(open + 1, close - open - 1) : std::string();
            have_section = true;
            continue;
        }
        if (have_section) {
            AddLine(line, section);
        }
    }
    fprintf(stderr, "ReadINI 3.\n");
    return 0;
}

// The split is at the first "=", so "a=b=c" gives key "a" and value "b=c". A line whose key is
// empty after blanks are removed is dropped.
void INIParser::AddLine(const std::string& line, std::string& section)
{
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
        return;
    }
    std::string key = WithoutBlanks(line.substr(0, equals));
    if (key.empty()) {
        return;
    }
    // emplace keeps the first occurrence.
    sections_[section].emplace(key, WithoutBlanks(line.substr(equals + 1)));
}

std::string INIParser::GetValue(const std::string& section, const std::string& key) const
{
    auto found = sections_.find(section);
    if (found == sections_.end()) {
        return {};
    }
    auto value = found->second.find(key);
    return value == found->second.end() ? std::string() : value->second;
}

std::string INIParser::GetString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const
{
    std::string value = GetValue(section, key);
    return value.empty() ? fallback : value;
}

int INIParser::GetInt(const std::string& section, const std::string& key, int fallback) const
{
    // The fallback is turned into text so that both paths parse the same way. An empty or missing
    // value gives the fallback. strtoll stops at the first non-digit, so "12ms" gives 12 and "abc"
    // gives 0. Example: "3000000000" gives INT32_MAX.
    std::string text = GetString(section, key, std::to_string(fallback));
    long long value = strtoll(text.c_str(), nullptr, 10);
    // A number too large for an int is not wrapped into a small or negative one.
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    return value < INT32_MIN ? INT32_MIN : static_cast<int>(value);
}

bool INIParser::GetBoolean(const std::string& section, const std::string& key, bool fallback) const
{
    std::string value = GetValue(section, key);
    if (value.empty()) {
        return fallback;
    }
    // Only the first character counts, so "Yes" and "1" are true and "no" and "0" are false.
    switch (value[0]) {
    case '1': case 'T': case 't': case 'Y': case 'y': case 'O': case 'o':
        return true;
    default:
        return false;
    }
}
