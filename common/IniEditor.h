#pragma once

#include <cstddef>
#include <string>

// Line-oriented editor for small INI files: reads single keys and rewrites
// single keys in place, keeping every other line (comments included) as it
// stands. Sections and keys compare case-insensitively. ";" and "#" start a
// comment unless quoted. One object is not thread-safe; the ini* functions
// below share one process-wide editor behind a lock.
class IniEditor {
public:
    static constexpr size_t kMaxFileNameLength = 255;
    // A line whose content reaches this length is neither a section nor a key.
    static constexpr size_t kMaxContentLength = 1024;
    // Settings files are small; anything larger is refused rather than read.
    static constexpr size_t kMaxFileSize = 1024 * 1024;

    // 1 when the file is held, 0 when nothing is (name too long, file missing,
    // unreadable or too large). A failed load drops what was held before, so
    // that a later write cannot land in the previous file.
    int Load(const char* path);
    void Free();
    bool IsLoaded() const { return loaded_; }
    const std::string& Text() const { return text_; }

    // 1 with the value (cut to size-1), 0 with the default when the key is
    // missing or its value empty. A null section means the keys before the
    // first section header.
    int GetValue(const char* section, const char* key, char* value, int size, const char* default_value) const;
    // As GetValue, without one pair of enclosing quotes.
    int GetString(const char* section, const char* key, char* value, int size, const char* default_value) const;
    int GetInt(const char* section, const char* key, int default_value) const;
    double GetDouble(const char* section, const char* key, double default_value) const;

    // Writes "key = value" (a null value deletes the key's line) and replaces
    // the file atomically. 1 on success; 0 when nothing is loaded, the
    // arguments would break the file's structure, or the file could not be
    // written, in which case the file and the held text stay as they were.
    int SetString(const char* section, const char* key, const char* value);
    // base 8 writes "0%o", base 16 "0x%x", any other base "%d".
    int SetInt(const char* section, const char* key, int value, int base);

private:
    enum LineType { kOther = 1, kBlank = 2, kSection = 3, kKey = 4 };
    struct Line {
        size_t begin = 0;
        size_t end = 0;  // one past the last character before the line end
        size_t next = 0; // first character of the following line
        size_t content_begin = 0;
        size_t content_end = 0; // before the comment, trailing blanks trimmed
        LineType type = kOther;
    };
    struct Location {
        bool section_found = false;
        bool key_found = false;
        Line key_line;
        size_t insert_at = 0;
        bool insert_needs_line_end = false;
    };

    Line ScanLine(size_t pos) const;
    std::string Content(const Line& line) const;
    std::string SectionName(const Line& line) const;
    std::string KeyName(const Line& line) const;
    std::string KeyValue(const Line& line) const;
    Location Locate(const char* section, const char* key) const;
    bool FindValue(const char* section, const char* key, std::string& value) const;
    static bool IsWritable(const char* section, const char* key, const char* value);
    int Replace(const std::string& text);

    std::string path_;
    std::string text_;
    bool loaded_ = false;
};

// C-style access to the process-wide editor; results as IniEditor's.
int iniFileLoad(const char* filename);
void iniFileFree();
int iniGetValue(const char* section, const char* key, char* value, int size, const char* defvalue);
int iniGetString(const char* section, const char* key, char* value, int size, const char* defvalue);
int iniGetInt(const char* section, const char* key, int defvalue);
double iniGetDouble(const char* section, const char* key, double defvalue);
int iniSetString(const char* section, const char* key, const char* value);
int iniSetInt(const char* section, const char* key, int value, int base);
