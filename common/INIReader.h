#pragma once

#include <map>
#include <string>

// Read-only view of one INI file, parsed by inih. Sections and names are
// case-insensitive; a name given twice in a section reads back as both values
// joined by "\n", in file order.
class INIReader {
public:
    INIReader() = default;
    explicit INIReader(const std::string& path);

    // Parses the file anew; the result is the one ParseError() reports.
    int Init(const std::string& path);
    // 0 when the file parsed cleanly, -1 when it could not be opened, else the
    // first line that failed to parse.
    int ParseError() const { return error_; }
    bool IsNoError() const { return error_ == 0; }
    const std::string& GetIniFilePath() const { return path_; }

    std::string Get(const std::string& section, const std::string& name, const std::string& default_value) const;
    // strtol/strtod with base 0; the default when no digit was consumed.
    long GetInteger(const std::string& section, const std::string& name, long default_value) const;
    double GetReal(const std::string& section, const std::string& name, double default_value) const;
    // "true", "yes", "on", "1" and "false", "no", "off", "0" in any case; any
    // other text, or no value, gives the default.
    bool GetBoolean(const std::string& section, const std::string& name, bool default_value) const;

private:
    static std::string MakeKey(const std::string& section, const std::string& name);
    static int ValueHandler(void* user, const char* section, const char* name, const char* value);
    bool Find(const std::string& section, const std::string& name, std::string& value) const;

    std::string path_;
    int error_ = -1;
    std::map<std::string, std::string> values_;
};
