#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

#include "TempDir.h"

// The lock file and the supervisor pipe of the test go to a directory of
// their own.
class RunDirFixture : public ::testing::Test {
protected:
    void SetUp() override { setenv("QHB_RUN_DIR", dir_.path().c_str(), 1); }
    void TearDown() override { unsetenv("QHB_RUN_DIR"); }

    TempDir dir_;
};
