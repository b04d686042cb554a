/*
 * Runs child programs through ChildRunner and checks the Outcome each run returns: whether the
 * program started, its exit status, its output and whether that output was cut. The tests show
 * that arguments reach the program without shell interpretation and that an output cap truncates.
 * They also show that a missing program gives a nonzero status, and that cancel from another
 * thread ends a running child and stops later runs from starting.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ChildRunner.h"
#include "TempDir.h"

namespace {

TEST(ChildRunner, ArgumentsReachTheProgramAsTheyAre)
{
    TempDir dir;
    ChildRunner runner;
    // A shell reading this argument would create both files, so echo must print it back unchanged
    // and neither file may exist afterwards.
    const std::string trap = "a; touch " + dir.File("made") + " $(touch " + dir.File("made2") + ")";
    ChildRunner::Outcome outcome = runner.run({"echo", trap}, true);
    EXPECT_TRUE(outcome.started);
    EXPECT_EQ(0, outcome.exitStatus);
    EXPECT_EQ(trap + "\n", outcome.output);
    EXPECT_NE(0, access(dir.File("made").c_str(), F_OK));
    EXPECT_NE(0, access(dir.File("made2").c_str(), F_OK));
}

TEST(ChildRunner, ExitStatusOutputCapAndMissingProgram)
{
    ChildRunner runner;
    EXPECT_EQ(3, runner.run({"sh", "-c", "exit 3"}).exitStatus);
    // Of the 5000 bytes read, exactly the 100 allowed by the cap are kept, and outputCut records
    // the loss.
    ChildRunner::Outcome capped = runner.run({"head", "-c", "5000", "/dev/zero"}, true, 100);
    EXPECT_EQ(100u, capped.output.size());
    EXPECT_TRUE(capped.outputCut);
    ChildRunner::Outcome missing = runner.run({"/nonexistent/program"});
    EXPECT_NE(0, missing.exitStatus);
}

TEST(ChildRunner, CancelEndsTheRunningProgram)
{
    ChildRunner runner;
    auto start = std::chrono::steady_clock::now();
    std::thread canceller([&runner] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        runner.cancel();
    });
    ChildRunner::Outcome outcome = runner.run({"sleep", "30"});
    canceller.join();
    EXPECT_NE(0, outcome.exitStatus);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(runner.run({"true"}).started) << "nothing starts once cancelled";
}

} // namespace
