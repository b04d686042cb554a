#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The result of reading one cron expression: the five masks, minute, hour,
// day of month, month and day of week (bit n stands for the value n, all 64
// bits set for an unrestricted field), and the reader's code (0, or one of
// the HORO_ERR_ codes of horo.h).
struct horo_expr {
    uint64_t masks[5];
    int error;
};

// Reads a five-field cron expression or one of the nicknames "@yearly",
// "@monthly", "@weekly", "@daily", "@hourly". The text must be read whole:
// a character that is not part of the syntax, a missing or surplus field or
// blank, or a field that is not one of the forms below makes the whole text
// a syntax error. Nothing is skipped and nothing is guessed.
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

    // Fills result (masks 0 on failure) and returns its code.
    static int Parse(const std::string& text, horo_expr& result);

private:
    enum TokenKind { kNumber, kAsterisk, kComma, kStep, kDash, kSpace, kNickname };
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
    static int ParseNickname(const std::string& word, horo_expr& result);
    static int ParseField(const std::vector<Token>& tokens, size_t& pos, FieldDescription& field);
    static int ReadNumber(const std::vector<Token>& tokens, size_t& pos, int& value);
    static int ReadItem(const std::vector<Token>& tokens, size_t& pos, bool& is_range, int& number, Range& range);
    static bool FieldMask(const FieldDescription& field, int index, uint64_t& mask);
    static int Validate(const horo_expr& result);
};
