/*
 * Drives XGatewaySceneCtrl with scenes in the platform's JSON form and records the device
 * attribute sets it sends through a RecordingSink. Scenes enter either through ReadFromJson or,
 * for the timer tests, through SceneJsonReader and ReplaceScenes without the scene thread. Time is
 * simulated by calling CronProcessAt with Berlin local times. Device reports go through
 * ThingStatusUpdate, which both fills the status cache and can start scenes. SceneEvaluator and
 * SceneJsonReader are also tested directly on comparisons, time windows and malformed JSON.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "JsonText.h"
#include "LocalClock.h"
#include "SceneEvaluator.h"
#include "SceneJsonReader.h"
#include "WaitUntil.h"
#include "XGatewaySceneCtrl.h"

namespace {

// The device attribute sets the controller sends, as the link would get them.
class RecordingSink : public ISceneActionSink {
public:
    // Locked because, in the scene thread test, the controller calls this from its own thread
    // while the test polls Sent.
    void sendSEPDeviceThingSet(const _XActionsListStuction& action) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        sent_.push_back(action);
    }
    // Returns a copy made under the lock, so callers can iterate it without holding the mutex.
    std::vector<_XActionsListStuction> Sent()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return sent_;
    }
    // The thing ids of the sets, in order.
    std::vector<std::string> Things()
    {
        // Built on Sent, so all ids come from one snapshot taken under the lock.
        std::vector<std::string> ids;
        for (const auto& action : Sent()) {
            ids.push_back(action.thing_id);
        }
        return ids;
    }

private:
    std::mutex mutex_;
    std::vector<_XActionsListStuction> sent_;
};

Json::Value Parse(const std::string& text)
{
    Json::Value json;
    // A parse failure is recorded as a test failure, but the json is still returned and the caller
    // goes on with it.
    EXPECT_TRUE(JsonText::Parse(text, json)) << text;
    return json;
}

// A scene in the platform's form: one action switching thing `target`.
std::string SceneText(const std::string& id, const std::string& mode, const std::string& triggers,
                      const std::string& conditions = R"({"type":"and","list":[]})", int status = 1,
                      const std::string& extra_actions = "")
{
    // The action's thing id is "9" plus the id without its first character, so "s1" sends to "91"
    // and "s12" to "912". extra_actions goes before that action, so scene and scene_enable actions
    // run first. The input holds a string, a number and an object, to check how each kind is
    // passed on.
    return R"({"id":")" + id + R"(","name":"n )" + id + R"(","status":)" + std::to_string(status) +
           R"(,"exec_mode":")" + mode + R"(","triggers":)" + triggers + R"(,"conditions":)" + conditions +
           R"(,"actions":{"exec":"all","list":[)" + extra_actions +
           R"({"type":"invoke_service","xnms":"x","product_id":"p1","thing_id":"9)" + id.substr(1) +
           R"(","service":"device_attribute_set_service","input":{"switch":"1","level":7,"cfg":{"a":[1]}}}]}})";
}

// Fires on a report from thing 100 whose switch equals "1".
const char* kSwitchTrigger =
    R"([{"type":"tml","xnms":"x","product_id":"p1","thing_id":"100","event":"e",)"
    R"("extra":{"condition":[{"field":"switch","compare_value":"1","compare_type":"="}]}}])";

class SceneCtrl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cron times and the Local times below must agree on the zone, and the sink must be set
        // before any scene can send.
        LocalClock::UseBerlin();
        ctrl_.SetActionSink(&sink_);
    }

    // ReadFromJson adds the scene to the controller, and a refused text stops the calling test.
    void Add(const std::string& text) { ASSERT_TRUE(ctrl_.ReadFromJson(Parse(text))) << text; }

    // Makes these the scene set and schedules their timers, as a reload does,
    // without the scene thread: its first pass runs the timers due in the
    // real clock's minute, which would add firings the test did not make.
    void Schedule(const std::vector<std::string>& texts)
    {
        std::vector<_XSceneStuction> scenes;
        for (const std::string& text : texts) {
            _XSceneStuction scene;
            std::string error;
            // An ASSERT in a void helper only leaves the helper. The calling test goes on with
            // fewer scenes and fails on its own checks.
            ASSERT_TRUE(SceneJsonReader::Read(Parse(text), scene, error)) << error << ": " << text;
            scenes.push_back(std::move(scene));
        }
        ctrl_.ReplaceScenes(std::move(scenes));
    }

    static _XDeviceThingStatus Report(const std::string& thing, std::map<std::string, std::string> attributes)
    {
        // The mac and time are fixed, so only the thing id and attributes vary between reports.
        _XDeviceThingStatus report;
        report.mac = "AABBCCDDEEFF";
        report.thing_id = thing;
        report.product_id = "p1";
        report.time = 1;
        report.attributes = std::move(attributes);
        return report;
    }

    static time_t Local(int year, int month, int day, int hour, int minute, int second = 0)
    {
        // isdst -1 lets the zone decide. That is enough here because every test time falls in
        // June, away from a repeated or missing hour.
        return LocalClock::At(year, month, day, hour, minute, second);
    }

    RecordingSink sink_;
    XGatewaySceneCtrl ctrl_;
};

TEST_F(SceneCtrl, DeviceReportStartsSceneOnlyWithTheTestedAttributeInTheReport)
{
    Add(SceneText("s1", "edge", kSwitchTrigger));
    ctrl_.ThingStatusUpdate(Report("100", {{"switch", "1"}}));
    ASSERT_EQ(sink_.Sent().size(), 1u);
    const _XActionsListStuction action = sink_.Sent()[0];
    // The sent action carries the scene's thing and product, with the number 7 turned into "7" and
    // the object into compact JSON text.
    EXPECT_EQ(action.thing_id, "91");
    EXPECT_EQ(action.product_id, "p1");
    EXPECT_EQ(action.input.at("switch"), "1");
    EXPECT_EQ(action.input.at("level"), "7");
    EXPECT_EQ(action.input.at("cfg"), R"({"a":[1]})");

    // The cache holds switch = 1, but this report does not carry it.
    ctrl_.ThingStatusUpdate(Report("100", {{"level", "3"}}));
    // switch 0 fails the condition, and thing 101 is not the trigger's thing, so neither report
    // sends.
    ctrl_.ThingStatusUpdate(Report("100", {{"switch", "0"}}));
    ctrl_.ThingStatusUpdate(Report("101", {{"switch", "1"}}));
    EXPECT_EQ(sink_.Sent().size(), 1u);

    // The cache keeps switch from the third report and level from the second, because reports
    // merge rather than replace.
    _XDeviceThingStatus cached;
    ASSERT_TRUE(ctrl_.GetThingStatusByThingID("100", cached));
    EXPECT_EQ(cached.attributes.at("switch"), "0");
    EXPECT_EQ(cached.attributes.at("level"), "3");
}

TEST_F(SceneCtrl, LocalExecutionRule)
{
    struct Case {
        const char* mode;
        int status;
        bool online;
        bool runs;
    };
    // Edge scenes run whatever the link state, and cloud scenes run only while the gateway is
    // offline. Status 0 and an unknown mode never run from a report.
    const Case cases[] = {
        {"edge", 1, true, true},    {"edge", 1, false, true},   {"cloud", 1, true, false},
        {"cloud", 1, false, true},  {"edge", 0, false, false},  {"other", 1, false, false},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh controller, so no online state or cache carries over.
        XGatewaySceneCtrl ctrl;
        RecordingSink sink;
        ctrl.SetActionSink(&sink);
        ASSERT_TRUE(ctrl.ReadFromJson(Parse(SceneText("s1", c.mode, kSwitchTrigger,
                                                      R"({"type":"and","list":[]})", c.status))));
        ctrl.SetGatewayOnline(c.online);
        ctrl.ThingStatusUpdate(Report("100", {{"switch", "1"}}));
        EXPECT_EQ(sink.Sent().size(), c.runs ? 1u : 0u) << c.mode << " status " << c.status << " online " << c.online;
    }
}

TEST_F(SceneCtrl, ExecuteByIdIgnoresTheRuleButNotTheStatus)
{
    // s1 is a cloud scene yet runs by id. s2 has status 0 and is skipped, and an unknown id sends
    // nothing.
    Add(SceneText("s1", "cloud", "[]"));
    Add(SceneText("s2", "edge", "[]", R"({"type":"and","list":[]})", 0));
    ctrl_.ExecuteSceneActionBySceneID("s1");
    ctrl_.ExecuteSceneActionBySceneID("s2");
    ctrl_.ExecuteSceneActionBySceneID("absent");
    EXPECT_EQ(sink_.Things(), std::vector<std::string>{"91"});
}

TEST_F(SceneCtrl, LimitConditionsAgainstTheCache)
{
    // Holds only once the cache has temp above 9 for thing 200.
    const std::string attribute = R"({"type":"tml_attribute","xnms":"x","product_id":"p1","thing_id":"200",)"
                                  R"("condition":[{"field":"temp","compare_value":"9","compare_type":">"}]})";
    // Week "8" names no day, so this window never holds. The next one has no week and covers every
    // minute of the day.
    const std::string never = R"({"type":"time_range","params":{"clock_begin":"00:00","clock_end":"23:59",)"
                              R"("week":"8"}})";
    const std::string always = R"({"type":"time_range","params":{"clock_begin":"00:00","clock_end":"23:59"}})";
    struct Case {
        std::string conditions;
        bool runs;
    };
    // An unknown condition inside "and" blocks the scene. So does a week the evaluator cannot
    // read, even inside "or" next to a window that holds. A group type other than and/or lets the
    // scene run, although its only condition never holds.
    const Case cases[] = {
        {R"({"type":"and","list":[)" + attribute + "]}", true},
        {R"({"type":"and","list":[)" + attribute + "," + never + "]}", false},
        {R"({"type":"or","list":[)" + attribute + "," + never + "]}", true},
        {R"({"type":"or","list":[)" + never + "," + always + "]}", true},
        {R"({"type":"and","list":[{"type":"mystery"},)" + always + "]}", false},
        {R"({"type":"or","list":[{"type":"time_range","params":{"clock_begin":"00:00","clock_end":"23:59",)"
         R"("week":"1234"}},)" + always + "]}",
         false},
        {R"({"type":"whatever","list":[)" + never + "]}", true},
    };
    for (const Case& c : cases) {
        XGatewaySceneCtrl ctrl;
        RecordingSink sink;
        ctrl.SetActionSink(&sink);
        ASSERT_TRUE(ctrl.ReadFromJson(Parse(SceneText("s1", "edge", "[]", c.conditions))));
        // "10" > "9" holds: numbers compare as numbers.
        ctrl.ThingStatusUpdate(Report("200", {{"temp", "10"}}));
        // Running by id still checks the limit conditions, which is what the table varies.
        ctrl.ExecuteSceneActionBySceneID("s1");
        EXPECT_EQ(sink.Sent().size(), c.runs ? 1u : 0u) << c.conditions;
    }
}

TEST(SceneEvaluatorCompare, NumbersNumericallyTextsByteWise)
{
    struct Case {
        const char* value;
        const char* compare;
        const char* type;
        SceneEvaluator::Outcome outcome;
    };
    // When both sides are numeric they compare as numbers, so "1.50" equals "1.5" and "10" is
    // above "9". "10a" is not numeric, and byte order puts it below "9". "<>" and "><" both mean
    // not equal, "~" is not a known type, and "inf" does not equal "1e999".
    const Case cases[] = {
        {"10", "9", ">", SceneEvaluator::kHolds},     {"10", "9", "<", SceneEvaluator::kFails},
        {"1.50", "1.5", "=", SceneEvaluator::kHolds}, {"-2", "1", "<=", SceneEvaluator::kHolds},
        {"abc", "abd", "<", SceneEvaluator::kHolds},  {"10a", "9", ">", SceneEvaluator::kFails},
        {"on", "on", "!=", SceneEvaluator::kFails},   {"on", "off", "<>", SceneEvaluator::kHolds},
        {"1", "2", "><", SceneEvaluator::kHolds},     {"2", "2", ">=", SceneEvaluator::kHolds},
        {"1", "1", "~", SceneEvaluator::kUnknownType}, {"", "", "=", SceneEvaluator::kHolds},
        {"nan", "nan", "=", SceneEvaluator::kHolds},  {"inf", "1e999", "=", SceneEvaluator::kFails},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SceneEvaluator::Compare(c.value, c.compare, c.type), c.outcome)
            << c.value << " " << c.type << " " << c.compare;
    }
}

TEST(SceneEvaluatorTime, WindowsAndWeeks)
{
    struct Case {
        const char* begin;
        const char* end;
        const char* week;
        int hour;
        int minute;
        int wday;  // 0 Sunday
        SceneEvaluator::Outcome outcome;
    };
    // Equal begin and end hold for that one minute only, and a begin after the end wraps past
    // midnight. Week digits match tm_wday plus one, so "2,3" covers Monday and Tuesday and "2-6"
    // Monday to Friday. A week written without separators is an unknown type, while malformed or
    // out-of-range clock texts simply fail.
    const Case cases[] = {
        {"08:00", "08:00", "", 8, 0, 1, SceneEvaluator::kHolds},
        {"08:00", "08:00", "", 8, 1, 1, SceneEvaluator::kFails},
        {"22:00", "06:00", "", 23, 30, 1, SceneEvaluator::kHolds},
        {"22:00", "06:00", "", 5, 59, 1, SceneEvaluator::kHolds},
        {"22:00", "06:00", "", 12, 0, 1, SceneEvaluator::kFails},
        {"08:00", "18:00", "2,3", 9, 0, 1, SceneEvaluator::kHolds},
        {"08:00", "18:00", "2,3", 9, 0, 2, SceneEvaluator::kHolds},
        {"08:00", "18:00", "2,3", 9, 0, 3, SceneEvaluator::kFails},
        {"08:00", "18:00", "2-6", 9, 0, 5, SceneEvaluator::kHolds},
        {"08:00", "18:00", "2-6", 9, 0, 6, SceneEvaluator::kFails},
        {"08:00", "18:00", "1234", 9, 0, 1, SceneEvaluator::kUnknownType},
        {"0800", "18:00", "", 9, 0, 1, SceneEvaluator::kFails},
        {"08:00", "", "", 9, 0, 1, SceneEvaluator::kFails},
        {"25:00", "26:00", "", 9, 0, 1, SceneEvaluator::kFails},
    };
    for (const Case& c : cases) {
        struct tm now {};
        now.tm_hour = c.hour;
        now.tm_min = c.minute;
        now.tm_wday = c.wday;
        EXPECT_EQ(SceneEvaluator::InTimeRange(c.begin, c.end, c.week, now), c.outcome)
            << c.begin << "-" << c.end << " week " << c.week << " at " << c.hour << ":" << c.minute;
    }
}

TEST_F(SceneCtrl, SceneActionsNestBoundedAndNeverIntoTheirOwnChain)
{
    // Each call ends in a comma because extra_actions is placed right before the scene's own
    // device action.
    auto call = [](const std::string& id) { return R"({"type":"scene","scene_id":")" + id + R"("},)"; };
    // s1 -> s2 -> s1 (refused) ; s2 -> s3 ; s3 -> s3 (refused)
    Add(SceneText("s1", "edge", "[]", R"({"type":"and","list":[]})", 1, call("s2")));
    Add(SceneText("s2", "edge", "[]", R"({"type":"and","list":[]})", 1, call("s1") + call("s3")));
    Add(SceneText("s3", "edge", "[]", R"({"type":"and","list":[]})", 1, call("s3")));
    // s1 runs s2 before sending 91. s2 skips s1, which is already in the chain, and runs s3. s3
    // skips itself and sends 93, then s2 sends 92, giving 93, 92, 91.
    ctrl_.ExecuteSceneActionBySceneID("s1");
    EXPECT_EQ(sink_.Things(), (std::vector<std::string>{"93", "92", "91"}));

    // A long chain stops at the fixed depth.
    XGatewaySceneCtrl deep;
    RecordingSink sink;
    deep.SetActionSink(&sink);
    // Twenty scenes, s10 to s29, each call the next, and s29 calls s30, which does not exist. The
    // expected count is kMaxSceneDepth, not the length of the chain.
    for (int i = 10; i < 30; ++i) {
        ASSERT_TRUE(deep.ReadFromJson(Parse(SceneText("s" + std::to_string(i), "edge", "[]",
                                                      R"({"type":"and","list":[]})", 1,
                                                      call("s" + std::to_string(i + 1))))));
    }
    deep.ExecuteSceneActionBySceneID("s10");
    EXPECT_EQ(sink.Sent().size(), static_cast<size_t>(XGatewaySceneCtrl::kMaxSceneDepth));
}

TEST_F(SceneCtrl, SceneEnableSwitchesAnotherSceneOnAndOff)
{
    auto enable = [](const std::string& id, bool on) {
        return R"({"type":"scene_enable","scene_id":")" + id + R"(","enable":)" + (on ? "true" : "false") + "},";
    };
    // s1 switches s3 off, so the following report sends only s1's own 91. s2 switches s3 back on,
    // and the same report then starts it.
    Add(SceneText("s1", "edge", "[]", R"({"type":"and","list":[]})", 1, enable("s3", false)));
    Add(SceneText("s2", "edge", "[]", R"({"type":"and","list":[]})", 1, enable("s3", true)));
    Add(SceneText("s3", "edge", kSwitchTrigger));
    ctrl_.ExecuteSceneActionBySceneID("s1");
    ctrl_.ThingStatusUpdate(Report("100", {{"switch", "1"}}));
    EXPECT_EQ(sink_.Things(), std::vector<std::string>{"91"});
    ctrl_.ExecuteSceneActionBySceneID("s2");
    ctrl_.ThingStatusUpdate(Report("100", {{"switch", "1"}}));
    EXPECT_EQ(sink_.Things(), (std::vector<std::string>{"91", "92", "93"}));
}

const char* Timer(const char* cron)
{
    // The text lives in one static string, so each call overwrites the last. It stays valid
    // because SceneText copies it into its parameter before the next Timer call.
    static std::string text;
    text = std::string(R"([{"type":"timer","parms":{"cron":")") + cron + R"("}}])";
    return text.c_str();
}

TEST_F(SceneCtrl, TimerFiresOncePerMinuteAlsoAcrossRebuilds)
{
    // Only s1 ends up scheduled: s2 lacks the seconds field and "1#2" is refused.
    Schedule({SceneText("s1", "edge", Timer("0 0 8 * * ?")), SceneText("s2", "edge", Timer("0 0 8 * *")),
              SceneText("s3", "edge", Timer("0 0 8 * * 1#2"))});
    // A cron without its seconds field, or with a field the reader does not
    // know, is refused.
    EXPECT_EQ(ctrl_.ScheduledCount(), 1);

    // 07:59:59 is not yet the minute. 08:00:00 fires s1, and 08:00:30 is the same minute, so there
    // is one send.
    ctrl_.CronProcessAt(Local(2025, 6, 2, 7, 59, 59));
    EXPECT_TRUE(sink_.Sent().empty());
    ctrl_.CronProcessAt(Local(2025, 6, 2, 8, 0, 0));
    ctrl_.CronProcessAt(Local(2025, 6, 2, 8, 0, 30));
    EXPECT_EQ(sink_.Things(), std::vector<std::string>{"91"});
    // A reload within the same minute does not fire the scene again...
    ctrl_.ReplaceScenes({});
    Schedule({SceneText("s1", "edge", Timer("0 0 8 * * ?"))});
    ctrl_.CronProcessAt(Local(2025, 6, 2, 8, 0, 45));
    EXPECT_EQ(sink_.Things(), std::vector<std::string>{"91"});
    // ...and loses none of the next ones.
    ctrl_.CronProcessAt(Local(2025, 6, 3, 8, 0, 1));
    EXPECT_EQ(sink_.Things(), (std::vector<std::string>{"91", "91"}));
    time_t next = 0;
    // Asked from just after the second run, NextFireTime gives the next day's 08:00.
    ASSERT_TRUE(ctrl_.NextFireTime(Local(2025, 6, 3, 8, 0, 1), next));
    EXPECT_EQ(next, Local(2025, 6, 4, 8, 0));
}

// Platform crons with two blanks, a year field or a step of 0 run as the
// engine always read them; each oddity is logged once per scene and text,
// however often the schedule is rebuilt.
TEST_F(SceneCtrl, OddPlatformCronsRunAndAreLoggedOncePerSceneAndText)
{
    // Clears lines from earlier tests, so the counts below see only this test.
    CapturedLog::Clear();
    const std::vector<std::string> scenes = {
        SceneText("s1", "edge", Timer("0 0  8 * * ?")), SceneText("s2", "edge", Timer("0 0 19 * * ? 2026")),
        SceneText("s3", "edge", Timer("0 0 */0 * * ?")), SceneText("s4", "edge", Timer("0 30 19 * * ?"))};
    Schedule(scenes);
    EXPECT_EQ(ctrl_.ScheduledCount(), 4);
    // In 2025, too: the year field is ignored, not checked.
    ctrl_.CronProcessAt(Local(2025, 6, 2, 8, 0, 5));
    EXPECT_EQ(sink_.Things(), (std::vector<std::string>{"91", "93"}));
    // 08:01 matches nothing. 19:00 fires s2 and s3 again, and s4's 19:30 is never reached.
    ctrl_.CronProcessAt(Local(2025, 6, 2, 8, 1, 5));
    ctrl_.CronProcessAt(Local(2025, 6, 2, 19, 0, 5));
    EXPECT_EQ(sink_.Things(), (std::vector<std::string>{"91", "93", "92", "93"}));

    // Scheduling the same texts again and clearing s4 must add no log lines, leaving one per odd
    // scene.
    Schedule(scenes);
    ctrl_.ClearOneScene("s4");
    EXPECT_EQ(CapturedLog::CountContaining("read leniently"), 3);
    for (const char* line : {"scene s1: cron \"0 0  8 * * ?\" read leniently: extra blanks ignored",
                             "scene s2: cron \"0 0 19 * * ? 2026\" read leniently: fields after the fifth ignored",
                             "scene s3: cron \"0 0 */0 * * ?\" read leniently: step 0 read as every value"}) {
        EXPECT_EQ(CapturedLog::CountContaining(line), 1) << line;
    }
    // A changed text is logged again.
    Schedule({SceneText("s1", "edge", Timer("0 0  9 * * ?"))});
    EXPECT_EQ(CapturedLog::CountContaining("scene s1: cron \"0 0  9 * * ?\" read leniently"), 1);
}

// The scene thread re-arms its timer from the clock it reads on waking,
// which may still give the second before the minute it woke for. Once that
// minute has run, no reading around it may arm the timer for it again: a
// timer armed in the past expires at once and the thread would spin.
TEST_F(SceneCtrl, RearmAfterAMinuteRunNeverArmsThatMinuteAgain)
{
    Schedule({SceneText("s1", "edge", Timer("0 * * * * ?"))});
    // The every-minute timer runs once at 08:00:00, which marks that minute as done.
    const time_t minute = Local(2025, 6, 2, 8, 0);
    ctrl_.CronProcessAt(minute);
    ASSERT_EQ(sink_.Things(), std::vector<std::string>{"91"});
    struct Case {
        int offset;
        time_t next;
    };
    // A reading one second before the run minute, or any reading inside it, must arm for 08:01.
    // Only a reading at 08:01:00 looks on to 08:02.
    const Case cases[] = {
        {-1, minute + 60}, {0, minute + 60}, {1, minute + 60}, {59, minute + 60}, {60, minute + 120},
    };
    for (const Case& c : cases) {
        time_t next = 0;
        ASSERT_TRUE(ctrl_.NextFireTime(minute + c.offset, next)) << c.offset;
        EXPECT_EQ(next, c.next) << c.offset;
    }
    // Waking for the same minute again, as a second expiry read late would,
    // runs nothing twice.
    ctrl_.CronProcessAt(minute);
    // 08:00:59 is still the run minute, so nothing more is sent.
    ctrl_.CronProcessAt(minute + 59);
    EXPECT_EQ(sink_.Things(), std::vector<std::string>{"91"});
}

TEST_F(SceneCtrl, SceneEnabledLaterFiresOnItsTimers)
{
    auto enable = R"({"type":"scene_enable","scene_id":"s2","enable":true},)";
    // s2 starts with status 0, yet its timer is scheduled. At 08:00 on June 2 it does not fire
    // because it is disabled.
    Schedule({SceneText("s1", "edge", "[]", R"({"type":"and","list":[]})", 1, enable),
              SceneText("s2", "edge", Timer("0 0 8 * * ?"), R"({"type":"and","list":[]})", 0)});
    ctrl_.CronProcessAt(Local(2025, 6, 2, 8, 0));
    EXPECT_TRUE(sink_.Sent().empty());
    ctrl_.ExecuteSceneActionBySceneID("s1");
    // Once s1, sending 91, has enabled s2, the next day's 08:00 fires s2 and sends 92.
    ctrl_.CronProcessAt(Local(2025, 6, 3, 8, 0));
    EXPECT_EQ(sink_.Things(), (std::vector<std::string>{"91", "92"}));
}

TEST_F(SceneCtrl, SceneThreadRunsADueTimerAndStops)
{
    // Add is used, not Schedule, so the thread does the scheduling. The every-minute timer is due
    // in the real clock's current minute, so the thread's first pass sends.
    Add(SceneText("s1", "edge", Timer("0 * * * * ?")));
    ctrl_.EnableSceneCheckProcess();
    EXPECT_TRUE(WaitUntil([&] { return !sink_.Sent().empty(); }));
    // The second call comes while the thread already runs, and StopSceneThread must still leave it
    // stopped.
    ctrl_.EnableSceneCheckProcess();
    ctrl_.StopSceneThread();
    EXPECT_FALSE(ctrl_.IsThreadClientRunning());
}

TEST_F(SceneCtrl, StatusCacheIsBounded)
{
    // One report more than kMaxCachedDevices evicts the first thing, "0", while "1" is kept.
    for (size_t i = 0; i <= XGatewaySceneCtrl::kMaxCachedDevices; ++i) {
        ctrl_.ThingStatusUpdate(Report(std::to_string(i), {{"a", "1"}}));
    }
    _XDeviceThingStatus status;
    EXPECT_FALSE(ctrl_.GetThingStatusByThingID("0", status));
    EXPECT_TRUE(ctrl_.GetThingStatusByThingID("1", status));
    std::map<std::string, std::string> many;
    // Ten attributes over the limit are sent, and the cached set is cut to kMaxCachedAttributes.
    for (size_t i = 0; i < XGatewaySceneCtrl::kMaxCachedAttributes + 10; ++i) {
        many["k" + std::to_string(i)] = "v";
    }
    ctrl_.ThingStatusUpdate(Report("1", many));
    ASSERT_TRUE(ctrl_.GetThingStatusByThingID("1", status));
    EXPECT_EQ(status.attributes.size(), XGatewaySceneCtrl::kMaxCachedAttributes);
}

TEST(SceneJson, BadScenesAreDroppedWithoutThrowing)
{
    // Each text breaks one rule: not an object, a missing or empty id, name or triggers, a wrongly
    // typed field, a status beyond 32 bits, or a malformed trigger, condition or action.
    const char* bad[] = {
        R"([])",
        R"({"name":"n","triggers":[]})",
        R"({"id":"1","triggers":[]})",
        R"({"id":"1","name":"n"})",
        R"({"id":"","name":"n","triggers":[]})",
        R"({"id":{},"name":"n","triggers":[]})",
        R"({"id":"1","name":["n"],"triggers":[]})",
        R"({"id":"1","name":"n","status":"on","triggers":[]})",
        R"({"id":"1","name":"n","status":4294967296,"triggers":[]})",
        R"({"id":"1","name":"n","triggers":[5]})",
        R"({"id":"1","name":"n","triggers":[{"type":"timer","parms":"0 * * * * ?"}]})",
        R"({"id":"1","name":"n","triggers":[{"type":"timer","parms":{"cron":[1]}}]})",
        R"({"id":"1","name":"n","triggers":[{"type":"tml","extra":{"condition":{}}}]})",
        R"({"id":"1","name":"n","triggers":[{"type":"tml","extra":{"condition":[{"field":{}}]}}]})",
        R"({"id":"1","name":"n","triggers":[],"conditions":{"type":"and","list":[{"type":"time_range","params":[]}]}})",
        R"({"id":"1","name":"n","triggers":[],"actions":{"list":[{"type":"scene_enable","scene_id":"2","enable":"yes"}]}})",
        R"({"id":"1","name":"n","triggers":[],"actions":{"list":[{"type":"invoke_service","input":[1]}]}})",
        R"({"id":"1","name":"n","triggers":[],"actions":{"list":[{"type":"invoke_service","thing_state":1.5}]}})",
    };
    for (const char* text : bad) {
        _XSceneStuction scene;
        std::string error;
        // Read must report each failure with a non-empty error rather than throw.
        EXPECT_FALSE(SceneJsonReader::Read(Parse(text), scene, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(SceneJson, EveryTypeIsReadAndUnknownTypesKeptByTypeOnly)
{
    // The numbers in id, thing_id and compare_value become strings. geo, weather and notify are
    // unknown types. The input holds a bool and an entry with an empty key.
    const std::string text = R"({"id":7,"name":"all","status":1,"exec_mode":"edge",
      "triggers":[{"type":"tml","xnms":"x","product_id":"p","thing_id":12,"event":"e","thing_state":0,
                   "extra":{"condition":[{"field":"f","compare_value":1.5,"compare_type":">="}]}},
                  {"type":"timer","parms":{"cron":"0 30 8 * * ?"}},{"type":"geo"}],
      "conditions":{"type":"or","list":[{"type":"tml_attribute","xnms":"x","product_id":"p","thing_id":"12",
                   "condition":[{"field":"f","compare_value":"on","compare_type":"="}]},
                   {"type":"time_range","params":{"clock_begin":"22:00","clock_end":"06:00","week":"2-6"}},
                   {"type":"weather"}]},
      "actions":{"exec":"all","list":[{"type":"invoke_service","xnms":"x","product_id":"p","thing_id":"12",
                   "service":"device_attribute_set_service","input":{"on":true,"":"skipped"}},
                   {"type":"scene","scene_id":"8"},{"type":"scene_enable","scene_id":"9","enable":false},
                   {"type":"notify"}]}})";
    _XSceneStuction scene;
    std::string error;
    ASSERT_TRUE(SceneJsonReader::Read(Parse(text), scene, error)) << error;
    EXPECT_EQ(scene.id, "7");
    ASSERT_EQ(scene.triggers.size(), 3u);
    EXPECT_EQ(scene.triggers[0].thing_id, "12");
    EXPECT_EQ(scene.triggers[0].thing_state, 0);
    EXPECT_EQ(scene.triggers[0].extra_conditions[0].compare_value, "1.5");
    EXPECT_EQ(scene.triggers[1].cron, "0 30 8 * * ?");
    // PlatformCron drops the leading seconds field and turns "?" into "*".
    EXPECT_EQ(XGatewaySceneCtrl::PlatformCron(scene.triggers[1].cron), "30 8 * * *");
    // Unknown types are kept with their type alone.
    EXPECT_EQ(scene.triggers[2].type, "geo");
    ASSERT_EQ(scene.limit_conditions.size(), 3u);
    EXPECT_EQ(scene.limit_conditions[1].week, "2-6");
    EXPECT_EQ(scene.conditions_type, "or");
    ASSERT_EQ(scene.actions.size(), 4u);
    // The empty-key entry is skipped, and true becomes "true".
    EXPECT_EQ(scene.actions[0].input.size(), 1u);
    EXPECT_EQ(scene.actions[0].input.at("on"), "true");
    EXPECT_EQ(scene.actions[1].scene_id, "8");
    EXPECT_FALSE(scene.actions[2].enable);
    EXPECT_EQ(scene.actions[3].type, "notify");
}

}  // namespace
