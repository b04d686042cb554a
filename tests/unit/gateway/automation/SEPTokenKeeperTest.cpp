/*
 * Drives SEPTokenKeeper with a fake clock held in an atomic. It checks when the keeper starts a
 * token request or a refresh, that two never run at once, and how it handles failures, lost
 * answers and a clock set back. It also checks that readers never see a half-replaced token. Each
 * test moves the clock and calls Tick, which returns the start it wants; the test then answers
 * with OnArrived or OnFailed as the server would.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SEPTokenKeeper.h"

namespace {

using Start = SEPTokenKeeper::Start;

// A fixed base for the fake clock; the tests only use offsets from it.
constexpr int64_t kT0 = 1700000000;

class TokenKeeperTest : public ::testing::Test {
protected:
    // Moves the clock on in the timer's 5-s steps, ticking after each, and
    // gives the starts in order.
    std::vector<Start> Run(int64_t seconds)
    {
        std::vector<Start> starts;
        // Time is covered in whole ticks, so a span that is not a multiple of kTickPeriod rounds
        // up: 7 s gives ticks at done 0 and 5, which is 10 s.
        for (int64_t done = 0; done < seconds; done += SEPTokenKeeper::kTickPeriod) {
            now_ += SEPTokenKeeper::kTickPeriod;
            SEPTokenKeeper::Step step = keeper_.Tick();
            if (step.start != Start::kNone) {
                starts.push_back(step.start);
            }
        }
        return starts;
    }

    // Atomic because the clock lambda runs on whichever thread calls the keeper, including the
    // writer and reader threads of the last test.
    std::atomic<int64_t> now_{kT0};
    // The keeper reads time only through this lambda, so a test moves time by changing now_.
    SEPTokenKeeper keeper_{[this] { return now_.load(); }};
};

TEST_F(TokenKeeperTest, WithoutATokenNothingIsAskedForBeforeTheRequestPeriod)
{
    // This ticks up to one tick short of the period; the next 5-s tick reaches it and starts a
    // request.
    EXPECT_TRUE(Run(SEPTokenKeeper::kRequestPeriod - 5).empty());
    // Without a refresh token the validity is not counted down.
    EXPECT_EQ(SEPTokenKeeper::kInitialValidity, keeper_.Current().validity);
    EXPECT_EQ(std::vector<Start>{Start::kRequest}, Run(5));
    EXPECT_TRUE(keeper_.IsInFlight());
}

struct RenewalCase {
    const char* name;
    int expire_in;
    // Seconds after the token's arrival at which the renewal starts.
    int64_t renewal_after;
};

class Renewal : public TokenKeeperTest, public ::testing::WithParamInterface<RenewalCase> {};

// For Hour, 3000 s after arrival leaves exactly 600, which is not below the limit, so the tick at
// 3005, with 595 left, is the first start. JustAbove starts at 10 s with 595 left. A lifetime of
// 600 or less starts on the first tick.
TEST_P(Renewal, StartsOnTheFirstTickThatLeavesLessThan600Seconds)
{
    keeper_.OnArrived("access", "refresh", GetParam().expire_in);
    EXPECT_TRUE(Run(GetParam().renewal_after - 5).empty());
    EXPECT_EQ(std::vector<Start>{Start::kRequest}, Run(5));
    EXPECT_LT(keeper_.Current().validity, SEPTokenKeeper::kRenewBelow);
}

INSTANTIATE_TEST_SUITE_P(Lifetimes, Renewal,
                         ::testing::Values(RenewalCase{"AlreadyShort", 599, 5}, RenewalCase{"Exactly600", 600, 5},
                                           RenewalCase{"JustAbove", 605, 10}, RenewalCase{"Hour", 3600, 3005}),
                         [](const ::testing::TestParamInfo<RenewalCase>& info) { return info.param.name; });

TEST_F(TokenKeeperTest, RequestPeriodRefreshesWithTheHeldRefreshToken)
{
    // A long lifetime means only the request period can cause a start here, not the renewal limit.
    keeper_.OnArrived("access", "refresh-1", 7200);
    // The whole period passes in one step; because a refresh token is held, the tick refreshes
    // rather than requests.
    now_ += SEPTokenKeeper::kRequestPeriod;
    SEPTokenKeeper::Step step = keeper_.Tick();
    EXPECT_EQ(Start::kRefresh, step.start);
    EXPECT_EQ("refresh-1", step.refresh_token);
    keeper_.OnArrived("access-2", "refresh-2", 7200);
    // The next period counts from that refresh.
    EXPECT_TRUE(Run(SEPTokenKeeper::kRequestPeriod - 5).empty());
}

TEST_F(TokenKeeperTest, NeverTwoRequestsInFlightAndAFailedOneIsRetried)
{
    // 590 s is already below the renewal limit, so the first tick starts a request.
    keeper_.OnArrived("access", "refresh", 590);
    EXPECT_EQ(std::vector<Start>{Start::kRequest}, Run(5));
    // Ticks and a configuration request while it is unanswered start nothing.
    EXPECT_TRUE(Run(30).empty());
    SEPTokenKeeper::Token token;
    bool start = true;
    // The held token is still handed out, but start stays false because a request is already in
    // flight.
    EXPECT_TRUE(keeper_.TokenForConfig(token, start));
    EXPECT_FALSE(start);
    // After the failure the next tick starts again, since the token is still below the limit.
    keeper_.OnFailed();
    EXPECT_EQ(std::vector<Start>{Start::kRequest}, Run(5));
    keeper_.OnArrived("access-2", "refresh-2", 7200);
    // A 7200-s token ends the need to renew, so a minute of ticks starts nothing.
    EXPECT_TRUE(Run(60).empty());
}

TEST_F(TokenKeeperTest, RefreshDueWhileARequestIsInFlightFollowsIt)
{
    keeper_.OnArrived("access", "refresh", 600);
    // The renewal starts on the last tick before the period ends...
    now_ += SEPTokenKeeper::kRequestPeriod - 10;
    ASSERT_EQ(Start::kRequest, keeper_.Tick().start);
    // ...and is still unanswered when it does.
    EXPECT_TRUE(Run(30).empty());
    keeper_.OnArrived("access-2", "refresh-2", 7200);
    // The clock does not move before this tick; the refresh that fell due while the request was
    // unanswered starts at once, and it uses the refresh token that just arrived.
    SEPTokenKeeper::Step step = keeper_.Tick();
    EXPECT_EQ(Start::kRefresh, step.start);
    EXPECT_EQ("refresh-2", step.refresh_token);
}

TEST_F(TokenKeeperTest, UnansweredRequestCountsAsLostAfterAMinute)
{
    keeper_.OnArrived("access", "refresh", 590);
    EXPECT_EQ(std::vector<Start>{Start::kRequest}, Run(5));
    // Once kLostAfter passes with no answer, the request counts as lost, and because the token is
    // still short a new request starts on the tick that reaches that point.
    EXPECT_TRUE(Run(SEPTokenKeeper::kLostAfter - 5).empty());
    EXPECT_EQ(std::vector<Start>{Start::kRequest}, Run(5));
}

TEST_F(TokenKeeperTest, ConfigurationRequestStartsOneRequestUntilATokenIsHeld)
{
    SEPTokenKeeper::Token token;
    bool start = false;
    // With no token held, the first configuration request is refused but asks the caller to start
    // a request; the second, with that request now in flight, asks for nothing.
    EXPECT_FALSE(keeper_.TokenForConfig(token, start));
    EXPECT_TRUE(start);
    EXPECT_FALSE(keeper_.TokenForConfig(token, start));
    EXPECT_FALSE(start);
    keeper_.OnArrived("access", "refresh", 7200);
    now_ += 20;
    keeper_.Tick();
    ASSERT_TRUE(keeper_.TokenForConfig(token, start));
    EXPECT_FALSE(start);
    EXPECT_EQ("access", token.access);
    // One tick after 20 s takes off only 5 s, so 7200 becomes 7195.
    EXPECT_EQ(7195, token.validity);
}

TEST_F(TokenKeeperTest, FailedRequestKeepsTheTokenHeld)
{
    keeper_.OnArrived("access", "refresh", 700);
    // OnFailed with no request in flight leaves the access token, the validity and the refresh
    // token as they were.
    keeper_.OnFailed();
    EXPECT_EQ("access", keeper_.Current().access);
    EXPECT_EQ(700, keeper_.Current().validity);
    EXPECT_TRUE(keeper_.HasRefreshToken());
}

TEST_F(TokenKeeperTest, ClockSetBackDoesNotHoldTheTimerStill)
{
    keeper_.OnArrived("access", "refresh", 620);
    // After the jump back, the first tick only rebases, and the next four take 20 s off, from 620
    // to 600, which is not below the limit; the tick after that leaves 595 and starts a request.
    now_ -= 3600;
    // The first tick after the jump only takes the new time as its start.
    EXPECT_TRUE(Run(25).empty());
    EXPECT_EQ(std::vector<Start>{Start::kRequest}, Run(5));
}

// Readers must never see the access token of one answer with the validity
// of another: each answer here pairs "A<n>" with the validity n.
TEST_F(TokenKeeperTest, TokenIsNeverSeenHalfReplaced)
{
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // 20000 answers, each pairing "A<n>" plus 40 'x' characters with validity n and refresh
        // "R<n>".
        for (int n = 1000; n < 21000; ++n) {
            keeper_.OnArrived("A" + std::to_string(n) + std::string(40, 'x'), "R" + std::to_string(n), n);
        }
        stop = true;
    });
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&] {
            while (!stop) {
                SEPTokenKeeper::Token token;
                bool start = false;
                // The comparison starts at offset 1 to skip the "A"; a mismatch means the access
                // token and the validity came from different answers. It runs only when a token is
                // handed out.
                if (keeper_.TokenForConfig(token, start) &&
                    token.access.compare(1, std::string::npos, std::to_string(token.validity) + std::string(40, 'x')) !=
                        0) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // The writer sets stop after its last answer, so the readers run at least until then.
        thread.join();
    }
    EXPECT_EQ(0, mismatches.load());
}

} // namespace
