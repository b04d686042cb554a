/*
 * Exercises the cron engine declared in horo.h. processCronString turns a five-field text or an @
 * nickname into five bit masks plus an error code and notes, and horo_matches tests masks against
 * one local minute. A horo_context holds scheduled actions and fires them from horo_process, while
 * horo_nextFire and horo_earliestFire compute the next firing instant. Time-dependent tests run
 * with the local clock in Berlin, so they cover the missing spring hour and the repeated autumn
 * hour. A randomised test checks horo_nextFire against a minute-by-minute run of horo_process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "LocalClock.h"
#include "horo.h"

namespace {

class BerlinTime : public ::testing::Test {
protected:
    // Every BerlinTime test starts with the local clock in Berlin. Local passes isdst through, so
    // a test can pick either occurrence of a repeated hour; -1 is the default.
    void SetUp() override { LocalClock::UseBerlin(); }

    static time_t Local(int year, int month, int day, int hour = 0, int minute = 0, int isdst = -1)
    {
        return LocalClock::At(year, month, day, hour, minute, 0, isdst);
    }
    // Formats an instant as date, hour and minute with its zone abbreviation, as in the expected
    // strings.
    static std::string Text(time_t t) { return LocalClock::Text(t); }
};

// Action callback for the context tests: it appends one element per firing to the vector passed as
// data, so the vector's size counts firings.
int Record(void* data)
{
    static_cast<std::vector<int>*>(data)->push_back(1);
    return 0;
}

struct ParseCase {
    const char* cron;
    int code;
};

TEST(CronParse, CodesOfGoodAndBadTexts)
{
    const ParseCase cases[] = {
        {"*/15 * * * *", HORO_OK},
        {"0 8 * * 1-5", HORO_OK},
        {"1,2,5-7 * * * *", HORO_OK},
        {"1-5/2,10-20,30 * * * *", HORO_ERR_SYNTAX},
        {"1-2/3,4-5,9 * * * *", HORO_ERR_SYNTAX},
        {"5-7,1 * * * *", HORO_ERR_SYNTAX},
        {"1,5-7 * * * *", HORO_ERR_SYNTAX},
        {"@daily", HORO_OK},
        {"@hourly", HORO_OK},
        {"@often", HORO_ERR_SYNTAX},
        {"@daily*", HORO_ERR_SYNTAX},
        {"0 25 * * *", HORO_ERR_HOUR},
        {"0 0 32 * *", HORO_ERR_DAY_OF_MONTH},
        {"0 0 * 13 *", HORO_ERR_MONTH},
        {"0 0 * * 8", HORO_ERR_DAY_OF_WEEK},
        {"70 * * * *", HORO_ERR_MINUTE},
        {"60 * * * *", HORO_ERR_MINUTE},
        {"0 0 0 * *", HORO_OK},
        {"100 * * * *", HORO_ERR_NUMBER},
        {"0 5-3 * * *", HORO_ERR_HOUR},
        {"5-3 * * * *", HORO_OK},
        // A step of 0 in a range would never advance.
        {"0 1-5/0 * * *", HORO_ERR_HOUR},
        {"0 0 1-3/0,5-9 * *", HORO_ERR_DAY_OF_MONTH},
        // Too few fields, or something odd within the five, is refused.
        {"0 8 * *", HORO_ERR_SYNTAX},
        {"", HORO_ERR_SYNTAX},
        {"   ", HORO_ERR_SYNTAX},
        {"0 8 * * *?", HORO_ERR_SYNTAX},
        {"0 8 * * ?", HORO_ERR_SYNTAX},
        {"0 8 L * *", HORO_ERR_SYNTAX},
        {"0 8 * * 1#2", HORO_ERR_SYNTAX},
        {"5/10 * * * *", HORO_ERR_SYNTAX},
        {"*,5 * * * *", HORO_ERR_SYNTAX},
        {"0\t8\t*\t*\t*", HORO_OK},
    };
    // Each row is checked both by the return value and by expr.error, and a refused text must
    // leave every mask zero.
    for (const ParseCase& c : cases) {
        horo_expr expr{};
        EXPECT_EQ(processCronString(c.cron, &expr), c.code) << "\"" << c.cron << "\"";
        EXPECT_EQ(expr.error, c.code) << c.cron;
        if (c.code != HORO_OK) {
            for (uint64_t mask : expr.masks) {
                EXPECT_EQ(mask, 0u) << c.cron;
            }
        }
    }
}

// Oddities that platforms send, read as the engine always read them: the
// masks of the plain text they stand for, and a note of what was let pass.
TEST(CronParse, OdditiesAreReadAsThePlainTextAndNoted)
{
    struct Case {
        const char* cron;
        const char* plain;
        unsigned notes;
    };
    const unsigned blanks = CronParser::kNoteExtraBlanks;
    const unsigned surplus = CronParser::kNoteSurplusField;
    const Case cases[] = {
        {"0  8 * * *", "0 8 * * *", blanks},
        {" 0 8\t\t* * * ", "0 8 * * *", blanks},
        {"@daily ", "@daily", blanks},
        {"0 8 * * * *", "0 8 * * *", surplus},
        // A platform cron with a year, its seconds dropped.
        {"0 19 * * * 2026", "0 19 * * *", surplus},
        {"0 8 * * 1 MON-FRI #2 ?", "0 8 * * 1", surplus},
        {"@hourly 5", "@hourly", surplus},
        {"0  8 * * *  2026 ", "0 8 * * *", blanks | surplus},
        {"0 8 * * *", "0 8 * * *", 0},
    };
    // Both the odd text and its plain form must parse, the plain one with no notes. All five masks
    // must be equal, and the notes record exactly which oddities were accepted.
    for (const Case& c : cases) {
        horo_expr odd{};
        horo_expr plain{};
        ASSERT_EQ(processCronString(c.cron, &odd), HORO_OK) << "\"" << c.cron << "\"";
        ASSERT_EQ(processCronString(c.plain, &plain), HORO_OK) << c.plain;
        EXPECT_EQ(plain.notes, 0u) << c.plain;
        EXPECT_EQ(odd.notes, c.notes) << "\"" << c.cron << "\"";
        for (int index = 0; index < 5; ++index) {
            EXPECT_EQ(odd.masks[index], plain.masks[index]) << "\"" << c.cron << "\" field " << index;
        }
    }

    // "*/0" is the unrestricted field, wherever it stands.
    horo_expr expr{};
    ASSERT_EQ(processCronString("*/0 * * * *", &expr), HORO_OK);
    EXPECT_EQ(expr.notes, CronParser::kNoteZeroStep);
    EXPECT_EQ(expr.masks[0], CronParser::kUnrestricted);
    ASSERT_EQ(processCronString("0 */0 */0 * *", &expr), HORO_OK);
    EXPECT_EQ(expr.masks[0], 1u);
    EXPECT_EQ(expr.masks[1], CronParser::kUnrestricted);
    EXPECT_EQ(expr.masks[2], CronParser::kUnrestricted);
    EXPECT_EQ(CronParser::DescribeNotes(blanks | surplus | CronParser::kNoteZeroStep),
              "extra blanks ignored, fields after the fifth ignored, step 0 read as every value");
}

TEST(CronParse, TooLongTokensAndListsAreRefusedNotWrittenPast)
{
    horo_expr expr{};
    // The token limit lies between 63 and 64 characters: 64 ones is too long, while 63 ones is
    // read as a number and refused with HORO_ERR_NUMBER.
    EXPECT_EQ(processCronString((std::string(64, '1') + " * * * *").c_str(), &expr), HORO_ERR_TOKEN_TOO_LONG);
    EXPECT_EQ(processCronString((std::string(63, '1') + " * * * *").c_str(), &expr), HORO_ERR_NUMBER);

    // A list of the 33 minutes 0 to 32 is refused. Dropping the last gives 0 to 31 and mask (1 <<
    // 32) - 1, so a list holds at most 32 items.
    std::string numbers;
    for (int i = 0; i < 33; ++i) {
        numbers += (i ? "," : "") + std::to_string(i);
    }
    EXPECT_EQ(processCronString((numbers + " * * * *").c_str(), &expr), HORO_ERR_MINUTE);
    std::string thirty_two = numbers.substr(0, numbers.rfind(','));
    EXPECT_EQ(processCronString((thirty_two + " * * * *").c_str(), &expr), HORO_OK);
    EXPECT_EQ(expr.masks[0], (uint64_t{1} << 32) - 1);

    // The single-value ranges 0-0 to 16-16: seventeen are refused, while sixteen give mask (1 <<
    // 16) - 1.
    std::string ranges;
    for (int i = 0; i < 17; ++i) {
        ranges += (i ? "," : "") + std::to_string(i) + "-" + std::to_string(i);
    }
    EXPECT_EQ(processCronString((ranges + " * * * *").c_str(), &expr), HORO_ERR_MINUTE);
    std::string sixteen = ranges.substr(0, ranges.rfind(','));
    EXPECT_EQ(processCronString((sixteen + " * * * *").c_str(), &expr), HORO_OK);
    EXPECT_EQ(expr.masks[0], (uint64_t{1} << 16) - 1);

    // A run of 100000 commas after "1" is refused as syntax, not as a token that is too long.
    std::string huge(100000, ',');
    EXPECT_EQ(processCronString(("1" + huge + " * * * *").c_str(), &expr), HORO_ERR_SYNTAX);
}

TEST(CronParse, MasksOfFieldsAndNicknames)
{
    horo_expr expr{};
    ASSERT_EQ(processCronString("1,2,5-7 */6 1-31/10 * 0", &expr), HORO_OK);
    EXPECT_EQ(expr.masks[0], 0b11100110u);
    EXPECT_EQ(expr.masks[1], (1u << 0) | (1u << 6) | (1u << 12) | (1u << 18));
    EXPECT_EQ(expr.masks[2], (1u << 1) | (1u << 11) | (1u << 21) | (1u << 31));
    EXPECT_EQ(expr.masks[3], (1u << 13) - 1);  // "*" is restricted: 0-12
    EXPECT_EQ(expr.masks[4], 1u);

    // @weekly is minute 0, hour 0 and weekday 0, with day and month unrestricted.
    ASSERT_EQ(processCronString("@weekly", &expr), HORO_OK);
    EXPECT_EQ(expr.masks[0], 1u);
    EXPECT_EQ(expr.masks[1], 1u);
    EXPECT_EQ(expr.masks[2], CronParser::kUnrestricted);
    EXPECT_EQ(expr.masks[3], CronParser::kUnrestricted);
    EXPECT_EQ(expr.masks[4], 1u);
}

struct MatchCase {
    const char* cron;
    // Fields in order: minute, hour, day of month, month, weekday; the out-of-range rows in the
    // context test follow the same order.
    horo_time time;
    bool fires;
};

TEST(CronMatch, DayRuleAndFields)
{
    // 2025-09-01 is a Monday; wday 0 is Sunday.
    const MatchCase cases[] = {
        {"*/15 * * * *", {45, 3, 9, 9, 2}, true},
        {"*/15 * * * *", {46, 3, 9, 9, 2}, false},
        {"0 8 * * 1-5", {0, 8, 1, 9, 1}, true},
        {"0 8 * * 1-5", {0, 8, 7, 9, 0}, false},
        {"0 8 * * 0", {0, 8, 7, 9, 0}, true},
        {"0 8 * * 7", {0, 8, 7, 9, 0}, false},
        {"0 8 1 * 1", {0, 8, 1, 9, 1}, true},
        {"0 8 1 * 1", {0, 8, 1, 10, 3}, false},
        {"0 8 1 * 1", {0, 8, 8, 9, 1}, false},
        {"@daily", {0, 0, 17, 5, 6}, true},
        {"@weekly", {0, 0, 17, 5, 6}, false},
        {"@weekly", {0, 0, 18, 5, 0}, true},
        {"@monthly", {0, 0, 1, 5, 4}, true},
        {"@yearly", {0, 0, 1, 1, 3}, true},
        {"@yearly", {0, 0, 1, 2, 6}, false},
        {"@hourly", {0, 13, 1, 2, 6}, true},
        {"0 0 0 * *", {0, 0, 1, 2, 6}, false},
        {"5-3 * * * *", {4, 0, 1, 2, 6}, false},
        {"*/0 * * * *", {37, 13, 1, 2, 6}, true},
        {"0 */0 * * *", {0, 13, 1, 2, 6}, true},
        {"0 */0 * * *", {1, 13, 1, 2, 6}, false},
        // An unrestricted day of month leaves the day to the weekday alone.
        {"0 8 */0 * 1", {0, 8, 2, 9, 2}, false},
        {"0 8 */0 * 1", {0, 8, 1, 9, 1}, true},
        {"0 19 * * * 2026", {0, 19, 17, 5, 6}, true},
    };
    // When day of month and weekday are both restricted, both must match: "0 8 1 * 1" fires on
    // Monday 1 September but not on Wednesday 1 October or Monday 8 September. A weekday of 7 does
    // not match Sunday, and "0 0 0 * *" parses yet never matches.
    for (const MatchCase& c : cases) {
        horo_expr expr{};
        ASSERT_EQ(processCronString(c.cron, &expr), HORO_OK) << c.cron;
        EXPECT_EQ(horo_matches(expr.masks, &c.time), c.fires) << c.cron << " at " << c.time.hour << ":"
                                                              << c.time.minute << " " << c.time.mday << "."
                                                              << c.time.month << " wday " << c.time.wday;
    }
}

TEST(CronContext, FiresOncePerMinuteAndChecksItsArguments)
{
    horo_context* context = nullptr;
    ASSERT_EQ(horo_init(&context), HORO_OK);
    std::vector<int> calls;
    int id = -1;
    // Ids are handed out from 0 in scheduling order; refused schedules take no id and leave the
    // count at 1.
    ASSERT_EQ(horo_scheduleAction(context, "* * * * *", Record, &calls, &id), HORO_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(horo_scheduleAction(context, "0 8 * *", Record, &calls, &id), HORO_ERR_SYNTAX);
    EXPECT_EQ(horo_scheduleAction(context, nullptr, Record, &calls, &id), HORO_ERR_ARGUMENT);
    EXPECT_EQ(horo_scheduleAction(context, "* * * * *", nullptr, &calls, &id), HORO_ERR_ARGUMENT);
    int count = 0;
    ASSERT_EQ(horo_actionCount(context, &count), HORO_OK);
    EXPECT_EQ(count, 1);

    horo_time minute{10, 8, 1, 9, 1};
    // Processing the same minute twice fires once; the next minute fires again.
    EXPECT_EQ(horo_process(context, &minute), HORO_OK);
    EXPECT_EQ(horo_process(context, &minute), HORO_OK);
    EXPECT_EQ(calls.size(), 1u);
    minute.minute = 11;
    EXPECT_EQ(horo_process(context, &minute), HORO_OK);
    EXPECT_EQ(calls.size(), 2u);

    // One field out of range per row, in horo_time order: minute 60, hour 24, day 0, day 32, month
    // 0, month 13, weekday 8. Each is refused and nothing fires.
    const horo_time bad[] = {{60, 0, 1, 1, 0}, {0, 24, 1, 1, 0}, {0, 0, 0, 1, 0},
                             {0, 0, 32, 1, 0}, {0, 0, 1, 0, 0}, {0, 0, 1, 13, 0}, {0, 0, 1, 1, 8}};
    for (const horo_time& t : bad) {
        EXPECT_EQ(horo_process(context, &t), HORO_ERR_NUMBER);
    }
    EXPECT_EQ(horo_process(nullptr, &minute), HORO_ERR_ARGUMENT);
    EXPECT_EQ(calls.size(), 2u);

    int second = -1;
    ASSERT_EQ(horo_scheduleAction(context, "@daily", Record, nullptr, &second), HORO_OK);
    EXPECT_EQ(second, 1);
    // Id 7 was never issued; unscheduling id 0 leaves only the @daily action.
    EXPECT_EQ(horo_unscheduleAction(context, 7), HORO_ERR_NO_ENTRY);
    EXPECT_EQ(horo_unscheduleAction(context, id), HORO_OK);
    ASSERT_EQ(horo_actionCount(context, &count), HORO_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(horo_destroy(context), HORO_OK);
}

struct NextCase {
    const char* cron;
    int after[5];  // year, month, day, hour, minute (local)
    std::vector<std::string> fires;
};

TEST_F(BerlinTime, NextFireTable)
{
    const NextCase cases[] = {
        {"0 0 31 * *", {2025, 1, 31, 0, 1}, {"2025-03-31 00:00 CEST"}},
        {"0 0 29 2 *", {2024, 3, 1, 0, 0}, {"2028-02-29 00:00 CET"}},
        {"0 0 30 2 *", {2025, 1, 1, 0, 0}, {}},
        {"30 2 * * *", {2025, 3, 29, 3, 0}, {"2025-03-31 02:30 CEST"}},
        {"30 2 * * *", {2025, 10, 26, 0, 0}, {"2025-10-26 02:30 CEST", "2025-10-27 02:30 CET"}},
        {"*/30 * * * *",
         {2025, 10, 26, 1, 45},
         {"2025-10-26 02:00 CEST", "2025-10-26 02:30 CEST", "2025-10-26 02:00 CET", "2025-10-26 02:30 CET",
          "2025-10-26 03:00 CET"}},
    };
    // Calls are chained: each firing becomes both the new lower bound and the last-fired time, and
    // an empty list expects HORO_ERR_NEVER. Worked: "0 0 31 * *" after 31 January skips February
    // to 31 March, and "30 2 * * *" after 29 March 03:00 skips the missing 02:30 of 30 March.
    for (const NextCase& c : cases) {
        horo_expr expr{};
        ASSERT_EQ(processCronString(c.cron, &expr), HORO_OK) << c.cron;
        time_t after = Local(c.after[0], c.after[1], c.after[2], c.after[3], c.after[4]);
        horo_time last{0, 0, 0, 0, 0};
        for (const std::string& expected : c.fires) {
            time_t next = 0;
            ASSERT_EQ(horo_nextFire(expr.masks, &last, after, &next), HORO_OK) << c.cron;
            EXPECT_EQ(Text(next), expected) << c.cron;
            last = horo_localTime(next);
            after = next;
        }
        if (c.fires.empty()) {
            time_t next = 0;
            EXPECT_EQ(horo_nextFire(expr.masks, &last, after, &next), HORO_ERR_NEVER) << c.cron;
        }
    }
}

// A random field in one of the forms the parser takes, with values that
// mostly fit the field so that the expression fires now and then.
std::string RandomField(std::mt19937& random, int low, int high)
{
    auto value = [&] { return std::uniform_int_distribution<int>(low, high)(random); };
    // Draws 0 and 1 both give "*", so the unrestricted form comes twice as often as any other.
    // Ranges are clamped to high, and steps stay positive.
    switch (std::uniform_int_distribution<int>(0, 6)(random)) {
    case 0:
    case 1:
        return "*";
    case 2:
        return "*/" + std::to_string(std::uniform_int_distribution<int>(1, 8)(random));
    case 3:
        return std::to_string(value());
    case 4: {
        int a = value();
        return std::to_string(a) + "-" + std::to_string(std::min(high, a + value() / 2));
    }
    case 5: {
        int a = value();
        return std::to_string(a) + "-" + std::to_string(high) + "/" +
               std::to_string(std::uniform_int_distribution<int>(1, 5)(random));
    }
    default:
        return std::to_string(value()) + "," + std::to_string(value()) + "," + std::to_string(value());
    }
}

// The firings of a minute-by-minute run of horo_process, one call in every
// minute from after on, until `count` firings or the end.
std::vector<time_t> RunMinutes(const char* cron, time_t after, time_t end, size_t count)
{
    struct Fired {
        std::vector<time_t> times;
        time_t now = 0;
    } fired;
    horo_context* context = nullptr;
    horo_init(&context);
    int id = 0;
    // The lambda captures nothing, so it converts to the plain function pointer
    // horo_scheduleAction takes. It reads the instant from fired.now, which is set before each
    // horo_process.
    horo_scheduleAction(
        context, cron,
        [](void* data) {
            auto* f = static_cast<Fired*>(data);
            f->times.push_back(f->now);
            return 0;
        },
        &fired, &id);
    // Starts at the first minute boundary strictly later than after; for example, after = 125 or
    // 120 both start at 180.
    for (time_t t = after - after % 60 + 60; t <= end && fired.times.size() < count; t += 60) {
        fired.now = t;
        horo_time local = horo_localTime(t);
        horo_process(context, &local);
    }
    horo_destroy(context);
    return fired.times;
}

TEST_F(BerlinTime, NextFireAgreesWithMinuteByMinuteProcessing)
{
    // A fixed seed makes every run draw the same expressions and instants.
    std::mt19937 random(20251026);
    // Instants spread over years, half of them close to a change of the
    // clock, where a local hour is missing or comes twice.
    const time_t changes[] = {Local(2025, 3, 30, 1, 30), Local(2025, 10, 26, 1, 30), Local(2031, 3, 30, 1, 0),
                              Local(2036, 10, 26, 1, 59), Local(2024, 2, 28, 23, 0)};
    const time_t first = Local(2021, 1, 1), last = Local(2038, 1, 1);
    const int kRounds = 400;
    const time_t kWindow = 6 * 24 * 3600;
    int compared = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Day of month and month are "*" half the time, and texts the parser refuses are skipped.
        std::string cron = RandomField(random, 0, 59) + " " + RandomField(random, 0, 23) + " " +
                           (random() % 2 ? "*" : RandomField(random, 1, 31)) + " " +
                           (random() % 2 ? "*" : RandomField(random, 1, 12)) + " " +
                           RandomField(random, 0, 6);
        horo_expr expr{};
        if (processCronString(cron.c_str(), &expr) != HORO_OK) {
            continue;
        }
        // Odd rounds start up to two hours before one of the clock changes; even rounds start
        // anywhere from 2021 to 2038.
        time_t after = round % 2 ? changes[round / 2 % 5] - std::uniform_int_distribution<int>(0, 7200)(random)
                                 : std::uniform_int_distribution<time_t>(first, last)(random);
        // The simulation finds up to four firings within six days, and horo_nextFire must
        // reproduce them in order. Where the simulation found fewer, horo_nextFire must report
        // never or land past the window.
        std::vector<time_t> expected = RunMinutes(cron.c_str(), after, after + kWindow, 4);
        compared += expected.empty() ? 0 : 1;
        horo_time fired{0, 0, 0, 0, 0};
        time_t from = after;
        for (size_t i = 0; i < 4; ++i) {
            time_t next = 0;
            int code = horo_nextFire(expr.masks, &fired, from, &next);
            if (i >= expected.size()) {
                EXPECT_TRUE(code == HORO_ERR_NEVER || next > after + kWindow) << cron << " from " << Text(from);
                break;
            }
            ASSERT_EQ(code, HORO_OK) << cron;
            ASSERT_EQ(Text(next), Text(expected[i])) << cron << " from " << Text(from);
            ASSERT_EQ(next, expected[i]) << cron;
            fired = horo_localTime(next);
            from = next;
        }
    }
    // Enough of the random expressions fire within the window to mean something.
    EXPECT_GE(compared, kRounds / 4);
}

TEST_F(BerlinTime, EarliestFireOfAContextFollowsItsLastFirings)
{
    horo_context* context = nullptr;
    ASSERT_EQ(horo_init(&context), HORO_OK);
    int daily = 0, hourly = 0;
    ASSERT_EQ(horo_scheduleAction(context, "30 2 * * *", Record, nullptr, &daily), HORO_OK);
    ASSERT_EQ(horo_scheduleAction(context, "0 8 * * *", Record, nullptr, &hourly), HORO_OK);
    time_t next = 0;
    // With isdst 1, 02:45 is the summer-time instant, so the next 02:30 is the repeated one in
    // winter time.
    ASSERT_EQ(horo_earliestFire(context, Local(2025, 10, 26, 2, 45, 1), &next), HORO_OK);
    EXPECT_EQ(Text(next), "2025-10-26 02:30 CET");
    horo_time fired = horo_localTime(Local(2025, 10, 26, 2, 30, 1));
    // Recording 02:30 as the daily action's last firing makes the repeated 02:30 count as already
    // fired, so the earliest becomes the 08:00 action.
    ASSERT_EQ(horo_setLastFired(context, daily, &fired), HORO_OK);
    horo_time read{};
    ASSERT_EQ(horo_getLastFired(context, daily, &read), HORO_OK);
    EXPECT_EQ(read.hour, 2);
    ASSERT_EQ(horo_earliestFire(context, Local(2025, 10, 26, 2, 45, 1), &next), HORO_OK);
    EXPECT_EQ(Text(next), "2025-10-26 08:00 CET");
    EXPECT_EQ(horo_destroy(context), HORO_OK);
}

// Timers fire past the last second a 32-bit time_t holds (2038-01-19
// 04:14:07 in Berlin), on 32-bit boards too: the engine counts time in 64
// bits everywhere.
TEST_F(BerlinTime, NextFirePastTheEndOf32BitTime)
{
    struct Case {
        const char* cron;
        time_t after;
        const char* next;
    };
    const Case cases[] = {
        {"0 4 * * *", Local(2038, 1, 18, 9, 0), "2038-01-19 04:00 CET"},
        {"0 8 * * *", Local(2038, 1, 18, 9, 0), "2038-01-19 08:00 CET"},
        {"30 7 29 2 *", Local(2039, 3, 1), "2040-02-29 07:30 CET"},
        {"0 9 * 7 *", Local(2106, 2, 7, 12, 0), "2106-07-01 09:00 CEST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cron);
        horo_expr expr{};
        ASSERT_EQ(processCronString(c.cron, &expr), HORO_OK);
        time_t next = 0;
        // A null last-fired time is accepted. The final case starts past the point where even an
        // unsigned 32-bit count of seconds ends.
        ASSERT_EQ(horo_nextFire(expr.masks, nullptr, c.after, &next), HORO_OK);
        EXPECT_EQ(Text(next), c.next);
    }
}

}  // namespace
