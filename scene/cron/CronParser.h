#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The result of reading one cron expression: the five masks, minute, hour,
// day of month, month and day of week (bit n stands for the value n, all 64
// bits set for an unrestricted field), and the reader's code (0, or one of
// the HORO_ERR_ codes of horo.h), and what the reader had to let pass to
// read it (CronParser's kNote flags; 0 on failure).
struct horo_expr {
    uint64_t masks[5];
    int error;
    unsigned notes;
};

// Reads a five-field cron expression or one of the nicknames "@yearly",
// "@monthly", "@weekly", "@daily", "@hourly". A character that is not part
// of the syntax, a missing field, or a field that is not one of the forms
// below makes the whole text a syntax error.
//
// Three oddities that platforms send are read as the scene engine has
// always read them, and noted: blanks beyond the one between two fields
// (before, after, or several in a row) are ignored; whatever follows the
// fifth field (or a nickname) after a blank is ignored, such as the year
// field of a platform cron; "*/0" is the unrestricted field.
//
// A field is "*", "*/s", n, a-b, a-b/s, a list of two or more numbers, two
// or more ranges (stepped or not), or two or more numbers followed by
// ranges. Numbers have at most two digits; a step of 0 is a field error; at
// most 32 numbers and 16 ranges are taken, more are a field error.
//
// Holds no state between calls; safe from any thread.
class CronParser {
public:
    static constexpr size_t kMaxTokenLength = 63;
    static constexpr size_t kMaxNumbers = 32;
    static constexpr size_t kMaxRanges = 16;
    static constexpr uint64_t kUnrestricted = ~uint64_t{0};
    // The oddities of horo_expr::notes.
    static constexpr unsigned kNoteExtraBlanks = 1;
    static constexpr unsigned kNoteSurplusField = 2;
    static constexpr unsigned kNoteZeroStep = 4;

    // Fills result (masks and notes 0 on failure) and returns its code.
    static int Parse(const std::string& text, horo_expr& result);
    // The notes in words, for a log line.
    static std::string DescribeNotes(unsigned notes);

private:
    // kOther: a character that is no part of the syntax.
    enum TokenKind { kNumber, kAsterisk, kComma, kStep, kDash, kSpace, kNickname, kOther };
    struct Token {
        TokenKind kind;
        std::string text;
    };
    struct Range {
        int start;
        int end;
        int step;
    };
    // One field as written: the flags say which parts are present (1 single
    // value, 2 range, 4 number list, 8 range list, 16 asterisk).
    struct FieldDescription {
        int flags = 0;
        int asterisk_step = 1;
        std::vector<int> numbers;
        std::vector<Range> ranges;
    };

    static int Tokenize(const std::string& text, std::vector<Token>& tokens);
    // Drops blanks before the first and after the last token and all but
    // one of each run; true when it dropped any.
    static bool DropExtraBlanks(std::vector<Token>& tokens);
    // After a whole expression ends at pos: nothing more, or a blank and a
    // surplus that is ignored (noted); anything else is a syntax error.
    static int CheckEnd(const std::vector<Token>& tokens, size_t pos, unsigned& notes);
    static int ParseFields(const std::vector<Token>& tokens, horo_expr& parsed);
    static int ParseNickname(const std::string& word, horo_expr& result);
    static int ParseField(const std::vector<Token>& tokens, size_t& pos, FieldDescription& field);
    static int ReadNumber(const std::vector<Token>& tokens, size_t& pos, int& value);
    static int ReadItem(const std::vector<Token>& tokens, size_t& pos, bool& is_range, int& number, Range& range);
    static bool FieldMask(const FieldDescription& field, int index, uint64_t& mask, unsigned& notes);
    static int Validate(const horo_expr& result);
};
