/*
 * Runs real programs through BrokerProcess and checks how their output and their end are seen.
 * Start launches the child, and ReadLine hands back its output one line at a time until it reports
 * kEnd, or kTimeout when nothing arrives within the given milliseconds. WaitExit returns a wait
 * status that the W macros decode. Signal and WaitReaped are checked before and after the child
 * ends, and destroying the owner must end a child that is still running.
 */
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BrokerProcess.h"

namespace {

// Stops at the first result that is not a line, whether the end of output or a ten-second timeout.
std::vector<std::string> ReadAll(BrokerProcess& process)
{
    std::vector<std::string> lines;
    std::string line;
    while (process.ReadLine(line, 10000) == BrokerProcess::ReadResult::kLine) {
        lines.push_back(line);
    }
    return lines;
}

TEST(BrokerProcessTest, OutputComesBackLineByLineAndTheStatusAfterIt)
{
    BrokerProcess process;
    std::string error;
    // The last line has no newline and still comes back whole.
    ASSERT_TRUE(process.Start({"/usr/bin/printf", "one\ntwo\nlast words"}, error)) << error;
    EXPECT_EQ((std::vector<std::string>{"one", "two", "last words"}), ReadAll(process));
    int status = process.WaitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Once the exit has been collected, Signal returns -1 and WaitReaped reports the child as
    // reaped without waiting.
    EXPECT_EQ(-1, process.Signal(SIGTERM));
    EXPECT_TRUE(process.WaitReaped(0));
}

TEST(BrokerProcessTest, ALongLineComesInBoundedPieces)
{
    BrokerProcess process;
    std::string error;
    // 100 characters past the cap come back as one piece of kMaxLineLength and one of 100.
    std::string text(BrokerProcess::kMaxLineLength + 100, 'x');
    ASSERT_TRUE(process.Start({"/usr/bin/printf", text + "\n"}, error));
    std::vector<std::string> lines = ReadAll(process);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(BrokerProcess::kMaxLineLength, lines[0].size());
    EXPECT_EQ(100u, lines[1].size());
    process.WaitExit();
}

TEST(BrokerProcessTest, AMissingProgramSaysSoAndEnds)
{
    BrokerProcess process;
    std::string error;
    // Start still succeeds; the failure shows up as a line of output and exit status 127.
    ASSERT_TRUE(process.Start({"/nonexistent/broker", "-c", "x"}, error));
    EXPECT_EQ((std::vector<std::string>{"Error: cannot run /nonexistent/broker"}), ReadAll(process));
    int status = process.WaitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

TEST(BrokerProcessTest, ASignalledChildIsReapedAndSeenToEnd)
{
    BrokerProcess process;
    std::string error;
    ASSERT_TRUE(process.Start({"/bin/sleep", "30"}, error));
    std::string line;
    // sleep prints nothing, so a 50 ms read times out and the child is not yet reaped.
    EXPECT_EQ(BrokerProcess::ReadResult::kTimeout, process.ReadLine(line, 50));
    EXPECT_FALSE(process.WaitReaped(0));
    EXPECT_EQ(0, process.Signal(SIGTERM));
    // After SIGTERM the output closes and ReadLine reports kEnd.
    EXPECT_EQ(BrokerProcess::ReadResult::kEnd, process.ReadLine(line, 10000));
    int status = process.WaitExit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(process.WaitReaped(0));
    // pid() returns -1 once the child has been reaped.
    EXPECT_EQ(-1, process.pid());
}

TEST(BrokerProcessTest, AChildStillRunningIsKilledWithItsOwner)
{
    pid_t pid;
    {
        BrokerProcess process;
        std::string error;
        ASSERT_TRUE(process.Start({"/bin/sleep", "30"}, error));
        pid = process.pid();
    }
    // Signal 0 only probes for the process, and a zombie would still be found, so -1 means the
    // destructor ended the child and reaped it.
    EXPECT_EQ(-1, kill(pid, 0));
}

} // namespace
