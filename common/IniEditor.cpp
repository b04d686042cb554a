/*
 * Edits one INI file in place while keeping its layout. Load reads the whole file into text_, and
 * every lookup rescans that text line by line through ScanLine and Locate. SetString builds the
 * new full text and hands it to Replace, which writes it through AtomicFile and only then adopts
 * it. A single process-wide editor behind a lock backs the C-style ini* functions, so each call
 * works on whichever file was last loaded.
 */
#include "IniEditor.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "AtomicFile.h"
#include "XLock.h"
#include "XLog.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

std::string Trim(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlank(text[first])) {
        ++first;
    }
    while (last > first && IsBlank(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

void CopyOut(const std::string& text, char* out, int size)
{
    if (!out || size <= 0) {
        return;
    }
    // Truncates to fit with room for the terminator: "hello" into size 4 gives "hel".
    size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

bool HasAny(const char* text, const char* characters) { return text && strpbrk(text, characters) != nullptr; }

} // namespace

int IniEditor::Load(const char* path)
{
    // Freed first, so after a failed load nothing is loaded: reads fall back to their defaults and
    // writes are refused.
    Free();
    if (!path || strlen(path) > kMaxFileNameLength) {
        return 0;
    }
    FILE* file = fopen(path, "rb");
    if (!file) {
        return 0;
    }
    std::string text;
    char chunk[4096];
    size_t n = 0;
    bool too_large = false;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) {
        // Checked before appending, so the held text never exceeds kMaxFileSize; a larger file is
        // refused entirely rather than cut.
        if (text.size() + n > kMaxFileSize) {
            too_large = true;
            break;
        }
        text.append(chunk, n);
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    if (too_large || failed) {
        XLOG_WARN("ini file %s not loaded: %s", path, too_large ? "too large" : "read error");
        return 0;
    }
    path_ = path;
    text_ = std::move(text);
    loaded_ = true;
    return 1;
}

void IniEditor::Free()
{
    path_.clear();
    text_.clear();
    loaded_ = false;
}

IniEditor::Line IniEditor::ScanLine(size_t pos) const
{
    Line line;
    line.begin = pos;
    size_t end = pos;
    while (end < text_.size() && !IsLineEnd(text_[end])) {
        ++end;
    }
    line.end = end;
    // "\r\n" or "\n\r" counts as one break and "\n\n" as two, so an empty line between them is
    // still a line; next is where the following line begins.
    line.next = end;
    if (line.next < text_.size()) {
        char first = text_[line.next++];
        if (line.next < text_.size() && IsLineEnd(text_[line.next]) && text_[line.next] != first) {
            ++line.next;
        }
    }

    size_t begin = pos;
    while (begin < end && IsBlank(text_[begin])) {
        ++begin;
    }
    size_t stop = begin;
    // Content stops at the first ';' or '#' outside quotes, so `name = "a;b" ; note` keeps `name =
    // "a;b"`; an unclosed quote runs to the end of the line.
    char quote = 0;
    for (; stop < end; ++stop) {
        char c = text_[stop];
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';' || c == '#') {
            break;
        }
    }
    while (stop > begin && IsBlank(text_[stop - 1])) {
        --stop;
    }
    line.content_begin = begin;
    line.content_end = stop;

    size_t length = stop - begin;
    if (length == 0) {
        line.type = kBlank;
    } else if (length >= kMaxContentLength) {
        line.type = kOther;
    } else if (text_[begin] == '[' && text_[stop - 1] == ']') {
        line.type = kSection;
    } else if (memchr(text_.data() + begin, '=', length)) {
        line.type = kKey;
    } else {
        line.type = kOther;
    }
    return line;
}

std::string IniEditor::Content(const Line& line) const
{
    return text_.substr(line.content_begin, line.content_end - line.content_begin);
}

std::string IniEditor::SectionName(const Line& line) const
{
    std::string content = Content(line);
    // Strips the brackets and trims, so "[ Net ]" names "Net".
    return Trim(content.substr(1, content.size() >= 2 ? content.size() - 2 : 0));
}

std::string IniEditor::KeyName(const Line& line) const
{
    std::string content = Content(line);
    return Trim(content.substr(0, content.find('=')));
}

std::string IniEditor::KeyValue(const Line& line) const
{
    std::string content = Content(line);
    // Splits at the first '=', so "url = a=b" has key "url" and value "a=b".
    return Trim(content.substr(content.find('=') + 1));
}

IniEditor::Location IniEditor::Locate(const char* section, const char* key) const
{
    Location where;
    where.section_found = section == nullptr;
    bool in_section = section == nullptr;
    // Scans the whole text. With no section, only lines before the first header count; with a
    // section, every block under a matching header counts, compared case-insensitively like keys.
    // When the key is missing, insert_at ends just after the first matching header or after the
    // last key line seen in a matching block. insert_needs_line_end marks that this line is the
    // file's unterminated last line.
    for (size_t pos = 0; pos < text_.size();) {
        Line line = ScanLine(pos);
        pos = line.next;
        if (line.type == kSection) {
            if (!section) {
                break;
            }
            in_section = SameName(SectionName(line), section);
            if (in_section && !where.section_found) {
                where.section_found = true;
                where.insert_at = line.next;
                where.insert_needs_line_end = line.next == line.end;
            }
            continue;
        }
        if (!in_section || line.type != kKey) {
            continue;
        }
        if (SameName(KeyName(line), key)) {
            where.key_found = true;
            where.key_line = line;
            break;
        }
        where.insert_at = line.next;
        where.insert_needs_line_end = line.next == line.end;
    }
    return where;
}

bool IniEditor::FindValue(const char* section, const char* key, std::string& value) const
{
    if (!loaded_ || !key) {
        return false;
    }
    Location where = Locate(section, key);
    if (!where.key_found) {
        return false;
    }
    value = KeyValue(where.key_line);
    // A key present with an empty value counts as missing, so the getters return the default for
    // "name =".
    return !value.empty();
}

int IniEditor::GetValue(const char* section, const char* key, char* value, int size, const char* default_value) const
{
    std::string found;
    if (!FindValue(section, key, found)) {
        CopyOut(default_value ? default_value : "", value, size);
        return 0;
    }
    CopyOut(found, value, size);
    return 1;
}

int IniEditor::GetString(const char* section, const char* key, char* value, int size,
                         const char* default_value) const
{
    std::string found;
    if (!FindValue(section, key, found)) {
        CopyOut(default_value ? default_value : "", value, size);
        return 0;
    }
    // Quotes are stripped only when both ends carry the same mark: "'abc'" gives abc, while
    // "\"abc'" is kept whole.
    if (found.size() >= 2 && (found[0] == '"' || found[0] == '\'') && found.back() == found[0]) {
        found = found.substr(1, found.size() - 2);
    }
    CopyOut(found, value, size);
    return 1;
}

int IniEditor::GetInt(const char* section, const char* key, int default_value) const
{
    char text[64];
    if (!GetValue(section, key, text, sizeof(text), nullptr)) {
        return default_value;
    }
    char* end = nullptr;
    long n = strtol(text, &end, 0);
    if (end == text) {
        return default_value;
    }
    // Clamped rather than truncated: with a 64-bit long, 5000000000 gives INT_MAX. Base 0 also
    // reads the 0 and 0x forms that SetInt writes.
    if (n > INT_MAX) {
        return INT_MAX;
    }
    return n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

double IniEditor::GetDouble(const char* section, const char* key, double default_value) const
{
    char text[64];
    if (!GetValue(section, key, text, sizeof(text), nullptr)) {
        return default_value;
    }
    return atof(text);
}

bool IniEditor::IsWritable(const char* section, const char* key, const char* value)
{
    // A line break would add lines of the caller's making; "=" or "]" in a
    // name would read back as a different key or section.
    if (!key || !*key || HasAny(key, "\r\n=;#[") || HasAny(section, "\r\n];#") || HasAny(value, "\r\n")) {
        return false;
    }
    // The 3 counts " = " as SetString writes it, and the 2 counts the brackets of a new header, so
    // a written line stays under kMaxContentLength and is not classed as other when read back.
    size_t line = strlen(key) + 3 + (value ? strlen(value) : 0);
    return line < kMaxContentLength && (!section || strlen(section) + 2 < kMaxContentLength);
}

int IniEditor::SetString(const char* section, const char* key, const char* value)
{
    if (!loaded_) {
        return 0;
    }
    if (!IsWritable(section, key, value)) {
        XLOG_ERROR("ini set %s refused: the key or value does not fit on one line", key ? key : "(null)");
        return 0;
    }
    Location where = Locate(section, key);
    std::string entry = value ? std::string(key) + " = " + value : std::string();
    std::string text;
    // Replacing keeps what followed the old content, so "port = 80 ; web" set to 8080 becomes
    // "port = 8080 ; web" with the same line break; blanks before the key are dropped. A null
    // value removes the line together with its break.
    if (where.key_found) {
        const Line& line = where.key_line;
        text = text_.substr(0, line.begin);
        if (value) {
            text += entry;
            text.append(text_, line.content_end, line.next - line.content_end);
        }
        text.append(text_, line.next, std::string::npos);
    } else if (!value) {
        // Removing a key that is not there changes nothing and counts as success.
        return 1;
    } else if (where.section_found) {
        text = text_.substr(0, where.insert_at);
        // Adds a break first when the insertion point follows an unterminated last line, so the
        // new entry does not join it.
        text += where.insert_needs_line_end ? "\n" : "";
        text += entry + "\n";
        text.append(text_, where.insert_at, std::string::npos);
    } else {
        // Only reached for a named section that does not exist, since a null section always counts
        // as found. The header and entry are appended at the end, after a line break.
        text = text_ + "\n[" + section + "]\n" + entry + "\n";
    }
    return Replace(text);
}

int IniEditor::SetInt(const char* section, const char* key, int value, int base)
{
    char text[32];
    if (base == 8) {
        // The 0 and 0x prefixes let GetInt's base-0 parse read the value back in the same base.
        snprintf(text, sizeof(text), "0%o", static_cast<unsigned>(value));
    } else if (base == 16) {
        snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(value));
    } else {
        snprintf(text, sizeof(text), "%d", value);
    }
    return SetString(section, key, text);
}

int IniEditor::Replace(const std::string& text)
{
    std::string error;
    if (!AtomicFile::Replace(path_, text, error)) {
        XLOG_ERROR("ini file %s not written: %s", path_.c_str(), error.c_str());
        return 0;
    }
    // Adopted only after the file is written, so on failure the held text still matches the disk.
    text_ = text;
    return 1;
}

namespace {

struct ProcessEditor {
    XLock lock;
    IniEditor editor;
};

ProcessEditor& Shared()
{
    static ProcessEditor shared;
    return shared;
}

} // namespace

int iniFileLoad(const char* filename)
{
    // Each ini* function holds the lock for the whole call, so a load, lookup or write never
    // interleaves with another.
    std::lock_guard<XLock> guard(Shared().lock);
    return Shared().editor.Load(filename);
}

void iniFileFree()
{
    std::lock_guard<XLock> guard(Shared().lock);
    Shared().editor.Free();
}

int iniGetValue(const char* section, const char* key, char* value, int size, const char* defvalue)
{
    std::lock_guard<XLock> guard(Shared().lock);
    return Shared().editor.GetValue(section, key, value, size, defvalue);
}

int iniGetString(const char* section, const char* key, char* value, int size, const char* defvalue)
{
    std::lock_guard<XLock> guard(Shared().lock);
    return Shared().editor.GetString(section, key, value, size, defvalue);
}

int iniGetInt(const char* section, const char* key, int defvalue)
{
    std::lock_guard<XLock> guard(Shared().lock);
    return Shared().editor.GetInt(section, key, defvalue);
}

double iniGetDouble(const char* section, const char* key, double defvalue)
{
    std::lock_guard<XLock> guard(Shared().lock);
    return Shared().editor.GetDouble(section, key, defvalue);
}

int iniSetString(const char* section, const char* key, const char* value)
{
    std::lock_guard<XLock> guard(Shared().lock);
    return Shared().editor.SetString(section, key, value);
}

int iniSetInt(const char* section, const char* key, int value, int base)
{
    std::lock_guard<XLock> guard(Shared().lock);
    return Shared().editor.SetInt(section, key, value, base);
}
