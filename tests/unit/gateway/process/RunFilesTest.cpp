#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ProcessLock.h"
#include "SupervisorPipe.h"
#include "TempDir.h"

namespace {

class RunFilesTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("QHB_RUN_DIR", dir_.path().c_str(), 1); }
    void TearDown() override { unsetenv("QHB_RUN_DIR"); }

    TempDir dir_;
};

TEST_F(RunFilesTest, LockFileIsNamedAfterTheProgram)
{
    EXPECT_EQ(dir_.File(".unit_gw_process.pid"), ProcessLock::FilePath());
}

TEST_F(RunFilesTest, OnlyOneHolderAtATime)
{
    ProcessLock first;
    ProcessLock second;
    EXPECT_FALSE(first.IsProcessExists());
    EXPECT_TRUE(first.held());

    EXPECT_TRUE(second.IsProcessExists());
    EXPECT_FALSE(second.held());

    first.SetProcessNotExists();
    EXPECT_FALSE(second.IsProcessExists());
    EXPECT_TRUE(second.held());
}

// A plug-in started by the gateway must not keep the lock after the gateway
// has gone, or no gateway could start again while the plug-in runs.
TEST_F(RunFilesTest, ProgramsStartedWhileLockedDoNotKeepIt)
{
    ChildProcess plugin;
    {
        ProcessLock lock;
        ASSERT_FALSE(lock.IsProcessExists());
        ASSERT_TRUE(plugin.Start({"sleep", "30"}));
    } // closed without unlocking, as when the gateway is killed

    // Until the plug-in has replaced its copy of us with its program it
    // still holds every descriptor; afterwards it must hold none.
    ProcessLock next;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (next.IsProcessExists() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(next.held());
}

TEST_F(RunFilesTest, ReaderNeitherWaitsForAWriterNorForAMessage)
{
    SupervisorPipe reader;
    ASSERT_TRUE(reader.Create());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(reader.OpenForReading());
    EXPECT_EQ("", reader.ReadMessage());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(RunFilesTest, WriterWithoutReaderFails)
{
    SupervisorPipe writer;
    ASSERT_TRUE(writer.Create());
    EXPECT_FALSE(writer.OpenForWriting());
    EXPECT_EQ(-1, writer.Write("E_STOP"));
}

TEST_F(RunFilesTest, MessageIsCutToFitTheBuffer)
{
    SupervisorPipe reader;
    SupervisorPipe writer;
    ASSERT_TRUE(reader.Create());
    ASSERT_TRUE(reader.OpenForReading());
    ASSERT_TRUE(writer.OpenForWriting());

    EXPECT_EQ(0, writer.Write(std::string(300, 'm')));
    EXPECT_EQ(std::string(255, 'm'), reader.ReadMessage());
}

TEST_F(RunFilesTest, MessageEndsAtItsTerminator)
{
    SupervisorPipe reader;
    SupervisorPipe writer;
    ASSERT_TRUE(reader.Create());
    ASSERT_TRUE(reader.OpenForReading());
    ASSERT_TRUE(writer.OpenForWriting());

    EXPECT_EQ(0, writer.Write(std::string("E_STOP\0junk", 11)));
    EXPECT_EQ("E_STOP", reader.ReadMessage());
}

} // namespace
