/*
 * Tests the fake_qhb supervisor from outside, as a child process with its own run directory. Each
 * test writes a script whose lines tell successive working processes what to do, then starts
 * fake_qhb with an environment pointing at the run and temp directories. Results are judged from
 * the events file, the daemon log, the captured output and the files left in the run directory.
 * Parameterised suites cover how a worker ended, the information options, and refused run files.
 * RealResetTest drives the reset against databases that DatabaseSchema builds.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "DatabaseSchema.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Passed as FAKE_QHB_RESTART_MS so tests need not wait the default delay; kDefaultRestart leaves
// the variable unset.
constexpr int kFastRestartMs = 100;
constexpr int kDefaultRestart = -1;
// The exact line -v prints, compared as the whole output.
constexpr char kVersionLine[] = "version: V1.2.0.20210324.0\n";
// The usage text is the program path followed by this tail; InfoOptionTest joins the two.
constexpr char kUsageTail[] = " -a app_path,   app path\n"
                              "                -c config_path,   config path\n"
                              "                -d db_path,   db path\n"
                              "                 -h,               this help\n"
                              "                 -v,               version\n"
                              "\n";

// getline drops each newline, so text ending in "\n" gives no empty last line, and empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// rfind starting at position 0 can only match at the start.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// lstat looks at the link itself, so a symlink to a missing target still counts as existing.
bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// st is zeroed first, so a missing path gives mode 0.
mode_t ModeOf(const std::string& path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st.st_mode;
}

// Runs fake_qhb, a qhb whose gateway follows a script, as a supervisor with
// its own run directory.
class SupervisorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        run_dir_ = dir_.File("run");
        // mkdir fails if the run directory already exists, which stops the test.
        ASSERT_EQ(0, mkdir(run_dir_.c_str(), 0700));
    }

    std::vector<std::string> Environment(int restart_ms, const std::vector<std::string>& extra) const
    {
        std::vector<std::string> env{"QHB_RUN_DIR=" + run_dir_, "FAKE_QHB_DIR=" + dir_.path()};
        // Only a real delay is passed on; kDefaultRestart leaves the supervisor's own default in
        // force.
        if (restart_ms != kDefaultRestart) {
            env.push_back("FAKE_QHB_RESTART_MS=" + std::to_string(restart_ms));
        }
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // Each script line is what one working process does, in turn.
    void Start(const std::vector<std::string>& args, const std::vector<std::string>& script = {},
               int restart_ms = kFastRestartMs, const std::vector<std::string>& env = {})
    {
        // Each script line ends in a newline; an empty script writes an empty file.
        std::string text;
        for (const std::string& line : script) {
            text += line + "\n";
        }
        TempDir::WriteFile(dir_.File("script"), text);
        std::vector<std::string> argv{FAKE_QHB_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(qhb_.Start(argv, dir_.File("output"), Environment(restart_ms, env)));
    }

    std::vector<std::string> Events() const { return Lines(TempDir::ReadFile(dir_.File("events"))); }

    std::vector<pid_t> WorkerPids() const
    {
        std::vector<pid_t> pids;
        for (const std::string& event : Events()) {
            // "start <pid>" events mark worker starts; substr(6) skips "start ", so "start 4242"
            // gives 4242.
            if (StartsWith(event, "start ")) {
                pids.push_back(static_cast<pid_t>(std::stoi(event.substr(6))));
            }
        }
        return pids;
    }

    bool WaitForWorkers(size_t count, int timeout_ms = 10000) const
    {
        // The count covers every worker since start, so WaitForWorkers(2) waits for the first
        // replacement.
        return WaitUntil([&] { return WorkerPids().size() >= count; }, timeout_ms, 20);
    }

    // The supervisor's exit status; -1 while it runs on or when a signal ended it.
    int ExitStatus(int timeout_ms = 10000)
    {
        int status = qhb_.Wait(timeout_ms);
        // Wait's -1 means the supervisor is still running; a signal-ended status also gives -1
        // because WIFEXITED is false.
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string DaemonLog() const { return TempDir::ReadFile(run_dir_ + "/zarni_daemon.log"); }
    std::string Output() const { return TempDir::ReadFile(dir_.File("output")); }
    std::string LockPath() const { return run_dir_ + "/.fake_qhb.pid"; }
    std::string PipePath() const { return run_dir_ + "/zarni_fifo"; }
    std::string Expand(const std::string& text) const
    {
        std::string out = text;
        // Replaces every "$DIR"; "$DIR/db" becomes the temp path followed by "/db".
        for (size_t pos; (pos = out.find("$DIR")) != std::string::npos;) {
            out.replace(pos, 4, dir_.path());
        }
        return out;
    }

    // Each expected line starts one of the events, in this order.
    void ExpectEventsInOrder(const std::vector<std::string>& expected) const
    {
        std::vector<std::string> events = Events();
        auto at = events.begin();
        for (const std::string& want : expected) {
            // The search resumes after the previous match, so order is enforced but other events
            // may lie between. Each expected line uses up one event, so two "send 0" need two such
            // events.
            at = std::find_if(at, events.end(), [&](const std::string& e) { return StartsWith(e, Expand(want)); });
            // ASSERT here leaves only this helper, not the calling test.
            ASSERT_NE(events.end(), at) << "missing in order: " << Expand(want) << "\nevents:\n"
                                        << TempDir::ReadFile(dir_.File("events"));
            ++at;
        }
    }

    TempDir dir_;
    std::string run_dir_;
    ChildProcess qhb_;
};

TEST_F(SupervisorTest, WorkerKilledBySignalIsReplacedAfterTwoSeconds)
{
    // The default restart delay is kept so the replacement delay can be timed.
    Start({}, {}, kDefaultRestart);
    ASSERT_TRUE(WaitForWorkers(1));
    pid_t first = WorkerPids()[0];

    auto killed = Clock::now();
    ASSERT_EQ(0, kill(first, SIGKILL));
    ASSERT_TRUE(WaitForWorkers(2));

    // Allows 100 ms less than two seconds.
    EXPECT_GE(Clock::now() - killed, milliseconds(1900));
    EXPECT_NE(first, WorkerPids()[1]);
    // Signal number 9 is SIGKILL.
    EXPECT_TRUE(Contains(DaemonLog(), "stderrchild exited abnormal signal number=9")) << DaemonLog();
    EXPECT_TRUE(Contains(Output(), "Daemon process,  process id is "));
    EXPECT_TRUE(qhb_.Running());
}

struct WorkerEndCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> script;
    // Chooses between waiting for exit status 0 and waiting for a number of workers.
    bool supervisor_stops;
    size_t workers; // started before the supervisor stops, or to wait for
    std::vector<std::string> logged;
    std::vector<std::string> not_logged;
    std::vector<std::string> events; // in this order
};

// gtest prints the case name instead of the struct's bytes.
void PrintTo(const WorkerEndCase& c, std::ostream* os) { *os << c.name; }

class WorkerEndTest : public SupervisorTest, public ::testing::WithParamInterface<WorkerEndCase> {};

TEST_P(WorkerEndTest, SupervisorActsOnHowTheWorkerEnded)
{
    const WorkerEndCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(Expand(arg));
    }
    Start(args, c.script);

    if (c.supervisor_stops) {
        // Once the supervisor has exited the worker count is exact; otherwise it is a minimum.
        EXPECT_EQ(0, ExitStatus());
        EXPECT_EQ(c.workers, WorkerPids().size());
    } else {
        ASSERT_TRUE(WaitForWorkers(c.workers)) << DaemonLog();
        EXPECT_TRUE(qhb_.Running());
    }
    std::string log = DaemonLog();
    for (const std::string& line : c.logged) {
        EXPECT_TRUE(Contains(log, Expand(line))) << Expand(line) << "\nlog:\n" << log;
    }
    for (const std::string& line : c.not_logged) {
        EXPECT_FALSE(Contains(log, line)) << line << "\nlog:\n" << log;
    }
    ExpectEventsInOrder(c.events);
}

// 300 characters starting with E_STOP. The case expects the first worker's exit with status 0 to
// be logged, and the second worker's plain E_STOP to end the supervisor.
const std::string kLongMessage = "E_STOP" + std::string(294, 'x');

// "opt N" lines pick the request. 0 clears all: exit 100, then the app, config and database paths
// are cleared before the next init. 1 to 3 switch run mode: exit 1, then restart. "opt 2 0" shows
// only the first request acted on. Upgrade stop and E_STOP end the supervisor without logging a
// child exit. An init failure and an early death are restarted.
INSTANTIATE_TEST_SUITE_P(
    Messages, WorkerEndTest,
    ::testing::Values(
        WorkerEndCase{"ClearAll",
                      {"-a", "$DIR/app/qhb", "-c", "$DIR/conf.ini", "-d", "$DIR/db"},
                      {"opt 0"},
                      false,
                      2,
                      {"Stop Gateway for Reset, MSG is E_CONFIG_CLEARALL", "Reset Gateway, DropDBAndTables...",
                       "app dir:$DIR/app", "child exited normal exit status=100",
                       "Gateway Process exit for Upgrape, exit code: 100"},
                      {},
                      {"init run=$DIR/app/qhb mac= config=$DIR/conf.ini db=$DIR/db version=V1.2.0.20210324.0",
                       "callback start user=ok", "start ", "callback opt 0 user=ok", "callback end user=ok", "stop",
                       "uninit", "clear $DIR/app|$DIR/conf.ini|$DIR/db", "init run=$DIR/app/qhb"}},
        WorkerEndCase{"Master",
                      {},
                      {"opt 1"},
                      false,
                      2,
                      {"Stop Gateway for checkout to master mode , MSG is E_CONFIG_MASTER",
                       "child exited normal exit status=1"},
                      {},
                      {"callback opt 1", "runmode 1", "stop", "uninit", "start "}},
        WorkerEndCase{"Slave",
                      {},
                      {"opt 2"},
                      false,
                      2,
                      {"Stop Gateway for checkout to slave mode , MSG is E_CONFIG_SLAVE",
                       "child exited normal exit status=1"},
                      {},
                      {"runmode 2", "stop", "uninit", "start "}},
        WorkerEndCase{"Single",
                      {},
                      {"opt 3"},
                      false,
                      2,
                      {"Stop Gateway for checkout to single mode , MSG is E_CONFIG_SINGLE",
                       "child exited normal exit status=1"},
                      {},
                      {"runmode 3", "stop", "uninit", "start "}},
        WorkerEndCase{"OnlyFirstRequestCounts",
                      {},
                      {"opt 2 0"},
                      false,
                      2,
                      {"Stop Gateway for checkout to slave mode , MSG is E_CONFIG_SLAVE"},
                      {"E_CONFIG_CLEARALL", "exit code: 100"},
                      {"callback opt 2", "runmode 2", "stop", "uninit", "start "}},
        WorkerEndCase{"UpgradeStop",
                      {},
                      {"opt 4"},
                      true,
                      1,
                      {"Stop Gateway for Upgrape, MSG is E_CONFIG_UPGRADE_STOP"},
                      {"child exited"},
                      {"callback opt 4", "stop", "uninit"}},
        WorkerEndCase{"Stop", {}, {"send 0 E_STOP"}, true, 1, {}, {"child exited"}, {"start ", "send 0"}},
        WorkerEndCase{"OverlongMessageIsNotMixedWithTheNext",
                      {},
                      {"send 0 " + kLongMessage, "send 0 E_STOP"},
                      true,
                      2,
                      {"child exited normal exit status=0"},
                      {},
                      {"send 0", "send 0"}},
        WorkerEndCase{"InitFailure",
                      {},
                      {"initfail"},
                      false,
                      1,
                      {"child exited normal exit status=1"},
                      {},
                      {"init run=", "callback end", "stop", "uninit", "init run=", "start "}},
        WorkerEndCase{"DeathBeforeOpeningThePipe",
                      {},
                      {"die 7"},
                      false,
                      1,
                      {"child exited normal exit status=7"},
                      {},
                      {"init run=", "start "}}),
    [](const ::testing::TestParamInfo<WorkerEndCase>& info) { return info.param.name; });

// Each console quit restarts the worker; only the reset clears data.
TEST_F(SupervisorTest, ConsoleResetQuitAndEndOfInputEachRestartTheWorker)
{
    TempDir::WriteFile(dir_.File("input"), "r\nq\n");
    Start({"-console"}, {}, kFastRestartMs, {"FAKE_QHB_STDIN=" + dir_.File("input")});

    // r: reset; "\n" and q: quit; "\n" and the end of input: quit again.
    ASSERT_TRUE(WaitForWorkers(4));
    std::string log = DaemonLog();
    // The reset's exit 100 must come before the first exit 0, and a second exit 0 must follow it.
    size_t reset = log.find("child exited normal exit status=100");
    size_t quit = log.find("child exited normal exit status=0");
    ASSERT_NE(std::string::npos, reset) << log;
    ASSERT_NE(std::string::npos, quit) << log;
    EXPECT_LT(reset, quit);
    EXPECT_NE(std::string::npos, log.find("child exited normal exit status=0", quit + 1)) << log;
    ExpectEventsInOrder({"start ", "stop", "uninit", "clear ", "start ", "stop", "uninit", "start ", "stop", "uninit"});
    EXPECT_TRUE(Contains(Output(), "Gateway process ,process id is "));
}

TEST_F(SupervisorTest, ConsoleUpgradeStopEndsTheSupervisor)
{
    // "u" without a newline is enough to act on.
    TempDir::WriteFile(dir_.File("input"), "u");
    Start({"-console"}, {}, kFastRestartMs, {"FAKE_QHB_STDIN=" + dir_.File("input")});

    EXPECT_EQ(0, ExitStatus());
    EXPECT_TRUE(Contains(DaemonLog(), "Stop Gateway for Upgrape, MSG is E_CONFIG_UPGRADE_STOP"));
    ExpectEventsInOrder({"start ", "stop", "uninit"});
}

TEST_F(SupervisorTest, ConsoleWaitingForInputStillEndsOnGatewayRequest)
{
    std::string input = dir_.File("input");
    // A FIFO as stdin lets the test control whether input or its end ever arrives.
    ASSERT_EQ(0, mkfifo(input.c_str(), 0600));
    // Kept open so that the console sees neither input nor its end.
    int writer = open(input.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    Start({"-console"}, {"opt 2"}, kFastRestartMs, {"FAKE_QHB_STDIN=" + input});

    EXPECT_TRUE(WaitForWorkers(2));
    EXPECT_TRUE(Contains(DaemonLog(), "Stop Gateway for checkout to slave mode , MSG is E_CONFIG_SLAVE"));
    ExpectEventsInOrder({"callback opt 2", "runmode 2", "stop", "uninit", "start "});
    // The supervisor is stopped before the writer closes, so the console never sees end of input
    // during the test.
    qhb_.Stop();
    close(writer);
}

struct InfoCase {
    const char* name;
    std::vector<std::string> args;
    std::string output; // "$USAGE": the usage text
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class InfoOptionTest : public SupervisorTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoOptionTest, PrintsAndStartsNothing)
{
    Start(GetParam().args);

    // The information options exit with 254. No lock file, pipe or events shows that nothing was
    // started.
    EXPECT_EQ(254, ExitStatus());
    std::string expected = GetParam().output;
    size_t usage = expected.find("$USAGE");
    if (usage != std::string::npos) {
        // Replaces the six characters of "$USAGE" with the program path and the usage tail.
        expected.replace(usage, 6, std::string(FAKE_QHB_PATH) + kUsageTail);
    }
    EXPECT_EQ(expected, Output());
    EXPECT_FALSE(Exists(LockPath()));
    EXPECT_FALSE(Exists(PipePath()));
    EXPECT_TRUE(Events().empty());
}

// With -v before -h the version is printed. -c lacks its value. 257 characters is one over the 256
// limit.
INSTANTIATE_TEST_SUITE_P(
    Options, InfoOptionTest,
    ::testing::Values(InfoCase{"Help", {"-h"}, "$USAGE"}, InfoCase{"Version", {"-v"}, kVersionLine},
                      InfoCase{"FirstOfTheTwoWins", {"-console", "-v", "-h"}, kVersionLine},
                      InfoCase{"MissingValue", {"-c"}, "option -c needs a value\n$USAGE"},
                      InfoCase{"OverlongPath", {"-d", std::string(257, 'd')},
                               "option -d is longer than 256 characters\n$USAGE"}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

TEST_F(SupervisorTest, SecondCopyIsTurnedAwayAndTheFirstRunsOn)
{
    Start({});
    ASSERT_TRUE(WaitForWorkers(1));
    pid_t worker = WorkerPids()[0];

    ChildProcess second;
    // The second copy uses the same run directory and environment, so it meets the first copy's
    // lock.
    ASSERT_TRUE(second.Start({FAKE_QHB_PATH}, dir_.File("second"), Environment(kFastRestartMs, {})));
    int status = second.Wait(10000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(255, WEXITSTATUS(status));
    EXPECT_EQ("Gateway have alreadly run, exit process\n", TempDir::ReadFile(dir_.File("second")));

    EXPECT_TRUE(qhb_.Running());
    // Signal 0 only checks that the first worker still exists.
    EXPECT_EQ(0, kill(worker, 0));
    EXPECT_EQ(1u, WorkerPids().size());
}

TEST_F(SupervisorTest, LockFileAndPipeAreMadePrivate)
{
    // As an older release left them.
    int fd = open(LockPath().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, fchmod(fd, 0666));
    close(fd);
    ASSERT_EQ(0, mkfifo(PipePath().c_str(), 0600));
    ASSERT_EQ(0, chmod(PipePath().c_str(), 0666));

    Start({});
    ASSERT_TRUE(WaitForWorkers(1));

    // S_ISREG and S_ISFIFO check that each run file keeps its kind while its permission bits are
    // narrowed.
    EXPECT_TRUE(S_ISREG(ModeOf(LockPath())));
    EXPECT_EQ(0600u, ModeOf(LockPath()) & 07777);
    EXPECT_TRUE(S_ISFIFO(ModeOf(PipePath())));
    EXPECT_EQ(0600u, ModeOf(PipePath()) & 07777);
}

TEST_F(SupervisorTest, FreshLockFileAndPipeArePrivate)
{
    Start({});
    ASSERT_TRUE(WaitForWorkers(1));

    EXPECT_EQ(0600u, ModeOf(LockPath()) & 07777);
    EXPECT_EQ(0600u, ModeOf(PipePath()) & 07777);
}

struct RefusalCase {
    const char* name;
    // Receives the lock, pipe and victim paths and puts something in the lock's or pipe's place
    // before start.
    std::function<void(const std::string& lock, const std::string& pipe, const std::string& victim)> plant;
    int status;
    std::vector<std::string> output;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public SupervisorTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, PlantedRunFileStopsTheProgramCleanly)
{
    std::string victim = dir_.File("victim");
    // The victim path is never created. If it still does not exist afterwards, nothing was created
    // through the link.
    GetParam().plant(LockPath(), PipePath(), victim);

    Start({});

    // A refused lock file gives 255; a refused pipe gives 1, with "Open fifo file error".
    EXPECT_EQ(GetParam().status, ExitStatus());
    for (const std::string& text : GetParam().output) {
        EXPECT_TRUE(Contains(Output(), Expand(text))) << Output();
    }
    EXPECT_FALSE(Exists(victim));
    // No events means no worker was started.
    EXPECT_TRUE(Events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    RunFiles, RefusalTest,
    ::testing::Values(
        RefusalCase{"LockFileSymlink",
                    [](const std::string& lock, const std::string&, const std::string& victim) {
                        ASSERT_EQ(0, symlink(victim.c_str(), lock.c_str()));
                    },
                    255,
                    {"$DIR/run/.fake_qhb.pid is a symbolic link, refused"}},
        RefusalCase{"PipeSymlink",
                    [](const std::string&, const std::string& pipe, const std::string& victim) {
                        ASSERT_EQ(0, symlink(victim.c_str(), pipe.c_str()));
                    },
                    1,
                    {"$DIR/run/zarni_fifo is a symbolic link, refused", "Open fifo file error"}},
        RefusalCase{"PipeIsRegularFile",
                    [](const std::string&, const std::string& pipe, const std::string&) {
                        TempDir::WriteFile(pipe, "E_STOP");
                    },
                    1,
                    {"$DIR/run/zarni_fifo is not a FIFO, refused", "Open fifo file error"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

} // namespace

// The real reset, run by the supervisor itself: it must find the databases
// where the working process keeps them and honour ResetSubDevicesOnOff.
struct RealResetCase {
    const char* name;
    // Expanded with $DIR before it is written.
    const char* settings; // settings.ini under the application directory
    bool pass_d;          // give the database directory with -d instead
    bool device_db_kept;
};

void PrintTo(const RealResetCase& c, std::ostream* os) { *os << c.name; }

class RealResetTest : public SupervisorTest, public ::testing::WithParamInterface<RealResetCase> {};

TEST_P(RealResetTest, ClearAllDeletesTheWorkingProcessDatabases)
{
    const RealResetCase& c = GetParam();
    std::string app = dir_.File("app");
    std::string data = dir_.File("data");
    // The settings file goes under conf/ beneath the application directory that -a names.
    ASSERT_EQ(0, mkdir(app.c_str(), 0700));
    ASSERT_EQ(0, mkdir((app + "/conf").c_str(), 0700));
    TempDir::WriteFile(app + "/conf/settings.ini", Expand(c.settings));
    // All four databases are created in the data directory.
    for (auto file : {DatabaseSchema::File::kCore, DatabaseSchema::File::kDevice, DatabaseSchema::File::kModule,
                      DatabaseSchema::File::kProduct}) {
        ASSERT_EQ(0, DatabaseSchema::CreateTables(file, data));
    }
    std::vector<std::string> args{"-a", app + "/qhb"};
    if (c.pass_d) {
        args.insert(args.end(), {"-d", data});
    }
    // FAKE_QHB_REAL_RESET=1 makes the fake run the real reset. The clear comes before the next
    // init, so a second worker means the reset has finished.
    Start(args, {"opt 0"}, kFastRestartMs, {"FAKE_QHB_REAL_RESET=1"});
    ASSERT_TRUE(WaitForWorkers(2)) << DaemonLog();

    struct stat st;
    // core.db must be gone in every case; device.db survives only where ResetSubDevicesOnOff = 0.
    EXPECT_NE(0, stat((data + "/core.db").c_str(), &st));
    EXPECT_EQ(c.device_db_kept, stat((data + "/device.db").c_str(), &st) == 0);
}

// The cases find the data directory from DBPath in settings or from -d, and one keeps sub-device
// data.
INSTANTIATE_TEST_SUITE_P(
    Reset, RealResetTest,
    ::testing::Values(RealResetCase{"DBPathOfSettings", "[Application]\nDBPath = $DIR/data\n", false, false},
                      RealResetCase{"DashD", "[Application]\n", true, false},
                      RealResetCase{"SubDevicesKept", "[Application]\nDBPath = $DIR/data\nResetSubDevicesOnOff = 0\n",
                                    false, true}),
    [](const ::testing::TestParamInfo<RealResetCase>& info) { return info.param.name; });
