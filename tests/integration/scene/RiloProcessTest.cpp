/*
 * Starts the rilo binary as a child process whose configuration, database, log folder and run
 * directory all sit inside one temporary directory. Each test then judges it by its exit code, its
 * captured console text and the files it leaves there. The cases cover the printing options,
 * refusing a second instance, stopping on SIGTERM, rolling the log by size, and failing on a
 * missing configuration.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "ChildProcess.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

// rilo as a process with a configuration file, run directory and log folder
// of its own.
class RiloProcess : public ::testing::Test {
protected:
    // Each test starts from the base configuration. A test that needs more calls WriteConf again
    // before Start, which rewrites the whole file.
    void SetUp() override { WriteConf(""); }

    void WriteConf(const std::string& extra)
    {
        // DB_DIR, LOG_DIR and RILO_RUN_DIR all point at the temporary directory, where Exists and
        // Read look for the pid file and the logs. The password line lets the shutdown test check
        // that it is never printed.
        TempDir::WriteFile(dir_.File("rilo.conf"), "[COMMON]\nDB_DIR=" + dir_.path() + "\nLOG_DIR=" + dir_.path() +
                                                       "\nLINKGW_PORT=1\nLINKGW_PASSWORD=hunter2secret\n" + extra);
    }

    bool Start(ChildProcess& child, const std::string& output, std::vector<std::string> args = {})
    {
        std::vector<std::string> argv{RILO_PATH, "-c", dir_.File("rilo.conf")};
        argv.insert(argv.end(), args.begin(), args.end());
        return child.Start(argv, dir_.File(output), {"RILO_RUN_DIR=" + dir_.path()});
    }

    // A child that did not exit normally, for example one killed by a signal, yields -1000, which
    // no real exit status (0 to 255) can equal.
    static int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000; }

    std::string Read(const std::string& name) { return TempDir::ReadFile(dir_.File(name)); }
    bool Exists(const std::string& name)
    {
        struct stat info {};
        return stat(dir_.File(name).c_str(), &info) == 0;
    }

    TempDir dir_;
};

TEST_F(RiloProcess, PrintingOptionsStartNothing)
{
    struct Case {
        const char* option;
        const char* printed;
    };
    // Each option must print its text and exit 0 without leaving a pid file or a log, so it ends
    // before start-up.
    const Case cases[] = {{"-v", "version: V1.0.0.20200723.0\n"}, {"-h", "-c config_path,   config path"}};
    for (const Case& c : cases) {
        ChildProcess child;
        ASSERT_TRUE(child.Start({RILO_PATH, c.option}, dir_.File("out.txt"), {"RILO_RUN_DIR=" + dir_.path()}));
        EXPECT_EQ(ExitCode(child.Wait(10000)), 0) << c.option;
        EXPECT_NE(Read("out.txt").find(c.printed), std::string::npos) << Read("out.txt");
        EXPECT_FALSE(Exists(".rilo_l.pid")) << c.option;
        EXPECT_FALSE(Exists("rilo.log")) << c.option;
    }
}

TEST_F(RiloProcess, SecondInstanceEndsAtOnceAndSigtermStopsTheFirst)
{
    ChildProcess first;
    ASSERT_TRUE(Start(first, "first.txt"));
    // The second instance is started only after the first has printed its start line, so the first
    // already holds the pid file.
    ASSERT_TRUE(WaitUntil([&] { return Read("first.txt").find("SEP Start Suc!!") != std::string::npos; }, 10000));
    EXPECT_TRUE(Exists(".rilo_l.pid"));

    ChildProcess second;
    ASSERT_TRUE(Start(second, "second.txt"));
    EXPECT_EQ(ExitCode(second.Wait(10000)), 1);
    EXPECT_NE(Read("second.txt").find("zarni app have alreadly run, exit process"), std::string::npos);
    EXPECT_TRUE(first.Running());

    ASSERT_EQ(first.Signal(SIGTERM), 0);
    EXPECT_EQ(ExitCode(first.Wait(10000)), 0);
    EXPECT_NE(Read("rilo.log").find("rilo stopped"), std::string::npos);
    // The password never reaches the log in clear.
    EXPECT_EQ(Read("rilo.log").find("hunter2secret"), std::string::npos);
    EXPECT_EQ(Read("first.txt").find("hunter2secret"), std::string::npos);
}

TEST_F(RiloProcess, LogRollsAtItsLeastSize)
{
    WriteConf("LOG_FILESIZE=500\nLOG_FILENUM=2\n");
    ChildProcess child;
    ASSERT_TRUE(Start(child, "out.txt"));
    // Rolling is judged only once a second rolled file exists; the console text is printed if that
    // never happens.
    ASSERT_TRUE(WaitUntil([&] { return Exists("rilo.2.log"); }, 20000, 20)) << Read("out.txt");
    ASSERT_EQ(child.Signal(SIGTERM), 0);
    EXPECT_EQ(ExitCode(child.Wait(10000)), 0);
    EXPECT_LE(Read("rilo.log").size(), 1000u);
    // Rolled files were filled past 500 bytes: the least size is 1000. (No
    // line of this start-up is 500 bytes long.)
    for (const char* name : {"rilo.1.log", "rilo.2.log"}) {
        std::string text = Read(name);
        EXPECT_LE(text.size(), 1000u) << name;
        EXPECT_GT(text.size(), 500u) << name;
    }
    // LOG_FILENUM=2 keeps no more than two rolled files, so rilo.3.log must not appear.
    EXPECT_FALSE(Exists("rilo.3.log"));
}

TEST_F(RiloProcess, MissingConfigurationFailsTheStart)
{
    ChildProcess child;
    // The child is started directly rather than through Start, so that -c names a file that was
    // never written. Any nonzero result passes, including -1000 for an abnormal end.
    ASSERT_TRUE(child.Start({RILO_PATH, "-c", dir_.File("absent.conf")}, dir_.File("out.txt"),
                            {"RILO_RUN_DIR=" + dir_.path()}));
    EXPECT_NE(ExitCode(child.Wait(10000)), 0);
    EXPECT_NE(Read("out.txt").find("不存在"), std::string::npos);
    EXPECT_NE(Read("out.txt").find("SEP Start Fail!!"), std::string::npos);
}

}  // namespace
