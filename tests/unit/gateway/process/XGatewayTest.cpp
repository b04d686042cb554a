#include <signal.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

#include "BrokerProcess.h"
#include "XGateway.h"

namespace {

struct SignalCase {
    const char* name;
    // SIGCHLD as the process that starts qhb may leave it.
    void (*inherited)(int);
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class RegisterSignalTest : public ::testing::TestWithParam<SignalCase> {};

// The working process registers its signals after the broker child has
// started: the child's end must still reach the thread that waits for it,
// with its status, rather than be reaped unasked.
TEST_P(RegisterSignalTest, ChildrenKeepTheirExitStatusForWhoeverStartedThem)
{
    struct sigaction inherited = {};
    inherited.sa_handler = GetParam().inherited;
    sigemptyset(&inherited.sa_mask);
    ASSERT_EQ(0, sigaction(SIGCHLD, &inherited, nullptr));

    BrokerProcess child;
    std::string error;
    ASSERT_TRUE(child.Start({"/bin/sleep", "600"}, error)) << error;
    ASSERT_EQ(0, XGateway::RegisterSignal());
    struct sigaction now = {};
    ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &now));
    EXPECT_EQ(SIG_DFL, now.sa_handler);
    ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &now));
    EXPECT_EQ(SIG_IGN, now.sa_handler);

    ASSERT_EQ(0, child.Signal(SIGTERM));
    const int status = child.WaitExit();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
}

INSTANTIATE_TEST_SUITE_P(Inherited, RegisterSignalTest,
                         ::testing::Values(SignalCase{"Default", SIG_DFL}, SignalCase{"Ignored", SIG_IGN}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

} // namespace
