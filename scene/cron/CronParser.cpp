/*
 * Parses a five-field cron expression, or an "@" nickname, into five bit masks: one bit per
 * allowed value, or kUnrestricted. Parse tokenizes the text and squeezes runs of blanks.
 * ParseFields reads each field into a FieldDescription, FieldMask turns it into a mask, and
 * Validate checks each mask against its field's range. The result's masks are written only on
 * success; on failure they stay zero and error holds the code. Notes record oddities that were
 * accepted, and DescribeNotes turns them into text.
 */
#include "CronParser.h"

#include <cstring>

#include "horo.h"

namespace {

// The largest value each field's "*" stands for: minute, hour, day of
// month, month, day of week.
constexpr int kFieldMax[5] = {59, 23, 31, 12, 7};
// The error for each field index, returned when FieldMask refuses that field.
constexpr int kFieldError[5] = {HORO_ERR_MINUTE, HORO_ERR_HOUR, HORO_ERR_DAY_OF_MONTH, HORO_ERR_MONTH,
                                HORO_ERR_DAY_OF_WEEK};
// The highest bit a 64-bit mask holds.
constexpr int kLargestValue = 63;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

uint64_t Bit(int value)
{
    return uint64_t{1} << value;
}

// Bits start, start + step, ... not beyond end; false for values that do not
// fit a mask, and for a step of 0, which would never advance.
bool AddRange(int start, int end, int step, uint64_t& mask)
{
    if (start > kLargestValue || end > kLargestValue || step > kLargestValue || step <= 0) {
        return false;
    }
    // Example: start 1, end 10, step 3 sets bits 1, 4, 7 and 10. A start above the end sets no
    // bits and still returns true.
    for (int value = start; value <= end; value += step) {
        mask |= Bit(value);
    }
    return true;
}

// Only the bits 0..highest, or unrestricted; an empty mask passes only when
// empty_ok.
bool WithinBits(uint64_t mask, int highest, bool empty_ok)
{
    if (mask == CronParser::kUnrestricted) {
        return true;
    }
    if (mask == 0) {
        return empty_ok;
    }
    // Example: an hour mask with bit 24 set leaves a non-zero mask >> 24, so it is refused.
    return (mask >> (highest + 1)) == 0;
}

}  // namespace

int CronParser::Parse(const std::string& text, horo_expr& result)
{
    // The result is cleared first and the parse goes into a separate expr, which is copied over
    // only when it is complete.
    std::memset(result.masks, 0, sizeof(result.masks));
    result.error = HORO_OK;
    result.notes = 0;
    std::vector<Token> tokens;
    int code = Tokenize(text, tokens);
    horo_expr parsed{};
    if (code == HORO_OK) {
        parsed.notes = DropExtraBlanks(tokens) ? kNoteExtraBlanks : 0;
        code = ParseFields(tokens, parsed);
    }
    result.error = code;
    if (code == HORO_OK) {
        std::memcpy(result.masks, parsed.masks, sizeof(result.masks));
        result.notes = parsed.notes;
    }
    return code;
}

int CronParser::ParseFields(const std::vector<Token>& tokens, horo_expr& parsed)
{
    if (tokens.empty()) {
        return HORO_ERR_SYNTAX;
    }
    // A nickname must stand alone. Text after a blank is accepted with a note, while "@daily5"
    // fails because a number token follows without a blank.
    if (tokens[0].kind == kNickname) {
        int code = CheckEnd(tokens, 1, parsed.notes);
        return code == HORO_OK ? ParseNickname(tokens[0].text, parsed) : code;
    }
    size_t pos = 0;
    FieldDescription fields[5];
    for (int index = 0; index < 5; ++index) {
        if (index > 0) {
            // After DropExtraBlanks, exactly one space token separates two fields.
            if (pos >= tokens.size() || tokens[pos].kind != kSpace) {
                return HORO_ERR_SYNTAX;
            }
            ++pos;
        }
        int code = ParseField(tokens, pos, fields[index]);
        if (code != HORO_OK) {
            return code;
        }
    }
    int code = CheckEnd(tokens, pos, parsed.notes);
    if (code != HORO_OK) {
        return code;
    }
    // Masks are built only after all five fields and the end have been read, so a syntax error
    // anywhere is reported before any value error.
    for (int index = 0; index < 5; ++index) {
        if (!FieldMask(fields[index], index, parsed.masks[index], parsed.notes)) {
            return kFieldError[index];
        }
    }
    return Validate(parsed);
}

int CronParser::CheckEnd(const std::vector<Token>& tokens, size_t pos, unsigned& notes)
{
    if (pos == tokens.size()) {
        return HORO_OK;
    }
    if (tokens[pos].kind != kSpace) {
        return HORO_ERR_SYNTAX;
    }
    // Whatever follows the fifth field and a blank is accepted without being read.
    notes |= kNoteSurplusField;
    return HORO_OK;
}

bool CronParser::DropExtraBlanks(std::vector<Token>& tokens)
{
    std::vector<Token> kept;
    kept.reserve(tokens.size());
    for (Token& token : tokens) {
        // A blank is dropped when it comes first or follows another blank, and a trailing blank
        // goes afterwards. Example: " 1  2 " becomes "1 2".
        bool extra = token.kind == kSpace && (kept.empty() || kept.back().kind == kSpace);
        if (!extra) {
            kept.push_back(std::move(token));
        }
    }
    if (!kept.empty() && kept.back().kind == kSpace) {
        kept.pop_back();
    }
    bool dropped = kept.size() != tokens.size();
    tokens.swap(kept);
    return dropped;
}

std::string CronParser::DescribeNotes(unsigned notes)
{
    static const struct {
        unsigned note;
        const char* words;
    } kWords[] = {
        {kNoteExtraBlanks, "extra blanks ignored"},
        {kNoteSurplusField, "fields after the fifth ignored"},
        {kNoteZeroStep, "step 0 read as every value"},
    };
    std::string text;
    for (const auto& entry : kWords) {
        if (notes & entry.note) {
            text += (text.empty() ? "" : ", ") + std::string(entry.words);
        }
    }
    return text;
}

int CronParser::Tokenize(const std::string& text, std::vector<Token>& tokens)
{
    size_t pos = 0;
    while (pos < text.size()) {
        char c = text[pos];
        size_t start = pos;
        TokenKind kind;
        if (IsDigit(c)) {
            // A digit run is one token of any length; the length check below refuses long runs.
            while (pos < text.size() && IsDigit(text[pos])) {
                ++pos;
            }
            kind = kNumber;
        } else if (c == '@') {
            ++pos;
            // Only lower-case letters extend a nickname, so "@Daily" gives the nickname "@"
            // followed by other tokens.
            while (pos < text.size() && text[pos] >= 'a' && text[pos] <= 'z') {
                ++pos;
            }
            kind = kNickname;
        } else {
            ++pos;
            switch (c) {
            case '*': kind = kAsterisk; break;
            case ',': kind = kComma; break;
            case '/': kind = kStep; break;
            case '-': kind = kDash; break;
            // Refused where a field needs it; ignored in a surplus.
            default: kind = IsSpace(c) ? kSpace : kOther;
            }
        }
        // A single token over kMaxTokenLength refuses the whole text.
        if (pos - start > kMaxTokenLength) {
            return HORO_ERR_TOKEN_TOO_LONG;
        }
        tokens.push_back({kind, text.substr(start, pos - start)});
    }
    return HORO_OK;
}

int CronParser::ParseNickname(const std::string& word, horo_expr& result)
{
    // minute, hour, day of month, month, day of week; 0 is unrestricted here.
    struct Nickname {
        const char* word;
        int fixed[5];
    };
    static const Nickname kNicknames[] = {
        {"@yearly", {1, 1, 1, 1, 0}}, {"@monthly", {1, 1, 1, 0, 0}}, {"@weekly", {1, 1, 0, 0, 1}},
        {"@daily", {1, 1, 0, 0, 0}},  {"@hourly", {1, 0, 0, 0, 0}},
    };
    // The fixed value of each field that a nickname pins down.
    static const uint64_t kFixedValue[5] = {Bit(0), Bit(0), Bit(1), Bit(1), Bit(0)};
    for (const Nickname& nickname : kNicknames) {
        if (word == nickname.word) {
            for (int index = 0; index < 5; ++index) {
                result.masks[index] = nickname.fixed[index] ? kFixedValue[index] : kUnrestricted;
            }
            return HORO_OK;
        }
    }
    return HORO_ERR_SYNTAX;
}

int CronParser::ReadNumber(const std::vector<Token>& tokens, size_t& pos, int& value)
{
    if (pos >= tokens.size() || tokens[pos].kind != kNumber) {
        return HORO_ERR_SYNTAX;
    }
    const std::string& digits = tokens[pos].text;
    ++pos;
    // pos has already moved past the token. More than two digits is a number error, so values are
    // 0..99 before the range checks.
    if (digits.size() > 2) {
        return HORO_ERR_NUMBER;
    }
    value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
    }
    return HORO_OK;
}

int CronParser::ReadItem(const std::vector<Token>& tokens, size_t& pos, bool& is_range, int& number, Range& range)
{
    int code = ReadNumber(tokens, pos, number);
    if (code != HORO_OK) {
        return code;
    }
    // A range's step defaults to 1 and is read only when "/" follows the end. "1-5/" fails with a
    // syntax error from ReadNumber.
    is_range = pos < tokens.size() && tokens[pos].kind == kDash;
    if (!is_range) {
        return HORO_OK;
    }
    ++pos;
    range = {number, 0, 1};
    code = ReadNumber(tokens, pos, range.end);
    if (code != HORO_OK || pos >= tokens.size() || tokens[pos].kind != kStep) {
        return code;
    }
    ++pos;
    return ReadNumber(tokens, pos, range.step);
}

int CronParser::ParseField(const std::vector<Token>& tokens, size_t& pos, FieldDescription& field)
{
    if (pos < tokens.size() && tokens[pos].kind == kAsterisk) {
        ++pos;
        // "*" sets flag 16 and may take a step. Anything other than "/" after it is left for
        // ParseFields, which then expects a blank.
        field.flags = 16;
        if (pos < tokens.size() && tokens[pos].kind == kStep) {
            ++pos;
            return ReadNumber(tokens, pos, field.asterisk_step);
        }
        return HORO_OK;
    }
    bool any_range = false;
    size_t numbers = 0;
    size_t items = 0;
    while (true) {
        bool is_range = false;
        int number = 0;
        Range range{};
        int code = ReadItem(tokens, pos, is_range, number, range);
        if (code != HORO_OK) {
            return code;
        }
        ++items;
        if (is_range) {
            any_range = true;
            // Kept only up to one past the cap: enough to refuse the field.
            if (field.ranges.size() <= kMaxRanges) {
                field.ranges.push_back(range);
            }
        } else {
            // Numbers come first, and at least two of them before a range.
            if (any_range) {
                return HORO_ERR_SYNTAX;
            }
            ++numbers;
            if (field.numbers.size() <= kMaxNumbers) {
                field.numbers.push_back(number);
            }
        }
        if (pos >= tokens.size() || tokens[pos].kind != kComma) {
            break;
        }
        ++pos;
    }
    // Flags: 1 one number, 2 one range, 4 several numbers, 8 ranges among several items. Example:
    // "1,2,5-7" gives 12. "1,5-7" is refused because only one number comes before the range, and
    // "5-7,8" is refused because a number follows a range.
    if (items == 1) {
        field.flags = any_range ? 2 : 1;
        return HORO_OK;
    }
    if (any_range && numbers == 1) {
        return HORO_ERR_SYNTAX;
    }
    field.flags = (numbers >= 2 ? 4 : 0) | (any_range ? 8 : 0);
    return HORO_OK;
}

bool CronParser::FieldMask(const FieldDescription& field, int index, uint64_t& mask, unsigned& notes)
{
    mask = 0;
    if (field.flags & 16) {
        // "*/0" never advances; platforms mean every value by it.
        if (field.asterisk_step == 0) {
            notes |= kNoteZeroStep;
            mask = kUnrestricted;
            return true;
        }
        for (int value = 0; value <= kFieldMax[index]; value += field.asterisk_step) {
            mask |= Bit(value);
        }
    }
    if (field.numbers.size() > kMaxNumbers || field.ranges.size() > kMaxRanges) {
        return false;
    }
    for (int number : field.numbers) {
        // Only values above 63 are refused here. A minute of 60, for example, passes here and is
        // refused by Validate with HORO_ERR_MINUTE.
        if (number > kLargestValue) {
            return false;
        }
        mask |= Bit(number);
    }
    for (const Range& range : field.ranges) {
        if (!AddRange(range.start, range.end, range.step, mask)) {
            return false;
        }
    }
    return true;
}

int CronParser::Validate(const horo_expr& result)
{
    // Minute and day of week may be empty, while hour, day of month and month may not. A range
    // such as "5-3" gives an empty mask.
    if (!WithinBits(result.masks[0], 59, true)) {
        return HORO_ERR_MINUTE;
    }
    if (!WithinBits(result.masks[1], 23, false)) {
        return HORO_ERR_HOUR;
    }
    if (!WithinBits(result.masks[2], 31, false)) {
        return HORO_ERR_DAY_OF_MONTH;
    }
    if (!WithinBits(result.masks[3], 12, false)) {
        return HORO_ERR_MONTH;
    }
    if (!WithinBits(result.masks[4], 7, true)) {
        return HORO_ERR_DAY_OF_WEEK;
    }
    return HORO_OK;
}
