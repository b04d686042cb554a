/*
 * Tests AsyncHttpPool's task numbering, its queue cancellation and its escaping of text placed in
 * a URL path segment. The cases check that NextTaskId restarts at 2 once it passes 65534, and that
 * a stopped pool still hands out ids in turn. UrlEscape must turn every separator or control
 * character into a percent escape.
 */
#include <gtest/gtest.h>

#include "AsyncHttpPool.h"

namespace {

struct IdCase {
    int last;
    uint16_t next;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << "after " << c.last; }

class TaskIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(TaskIds, RunFromOneTo65534ThenContinueAtTwo)
{
    EXPECT_EQ(GetParam().next, AsyncHttpPool::NextTaskId(GetParam().last));
}

// The jump from 65534 to 2, and from 65535 to 2, shows that ids 0, 1 and 65535 are not reused once
// the counter wraps.
INSTANTIATE_TEST_SUITE_P(Ids, TaskIds,
                         ::testing::Values(IdCase{0, 1}, IdCase{1, 2}, IdCase{65533, 65534}, IdCase{65534, 2},
                                           IdCase{65535, 2}));

TEST(TaskIds, ThePoolHandsThemOutInTurn)
{
    AsyncHttpPool pool;
    // The pool is stopped before anything is queued, so both requests stay in the queue, where
    // Cancel can find the first one and return 0.
    pool.Stop();
    uint16_t first = pool.HttpGet("http://127.0.0.1:9/", {}, nullptr, nullptr);
    uint16_t second = pool.HttpPost("http://127.0.0.1:9/", {}, "{}", nullptr, nullptr);
    EXPECT_EQ(1, first);
    EXPECT_EQ(2, second);
    EXPECT_EQ(0, pool.Cancel(first));
    // Id 77 was never handed out, so Cancel reports kNotQueued; after ClearTasks the same holds
    // for the still-queued second request.
    EXPECT_EQ(AsyncHttpPool::kNotQueued, pool.Cancel(77));
    pool.ClearTasks();
    EXPECT_EQ(AsyncHttpPool::kNotQueued, pool.Cancel(second));
    EXPECT_TRUE(pool.IsIdle());
}

struct EscapeCase {
    const char* text;
    const char* escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.text; }

class UrlEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(UrlEscaping, KeepsOutsideTextInsideItsPathSegment)
{
    EXPECT_EQ(GetParam().escaped, AsyncHttpPool::UrlEscape(GetParam().text));
}

// Escaping '/' keeps "../x" inside one segment, and escaping CR and LF keeps the text from
// starting a new header line. A hex-only string and the empty string come back unchanged, and '%'
// itself becomes %25.
INSTANTIATE_TEST_SUITE_P(Texts, UrlEscaping,
                         ::testing::Values(EscapeCase{"1603a2c0b8a0f0e9", "1603a2c0b8a0f0e9"},
                                           EscapeCase{"a/b", "a%2Fb"}, EscapeCase{"../x", "..%2Fx"},
                                           EscapeCase{"a b?c#d", "a%20b%3Fc%23d"}, EscapeCase{"50%", "50%25"},
                                           EscapeCase{"x\r\nHost: evil", "x%0D%0AHost%3A%20evil"},
                                           EscapeCase{"", ""}));

} // namespace
