#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ProcessLock.h"
#include "RunDirFixture.h"
#include "WaitUntil.h"

namespace {

class ProcessLockTest : public RunDirFixture {};

TEST_F(ProcessLockTest, LockFileIsNamedAfterTheProgram)
{
    EXPECT_EQ(dir_.File(".unit_gw_process.pid"), ProcessLock::FilePath());
}

TEST_F(ProcessLockTest, OnlyOneHolderAtATime)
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
TEST_F(ProcessLockTest, ProgramsStartedWhileLockedDoNotKeepIt)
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
    WaitUntil([&] { return !next.IsProcessExists(); }, 5000, 20);
    EXPECT_TRUE(next.held());
}

} // namespace
