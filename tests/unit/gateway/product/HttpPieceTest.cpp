/*
 * Tests small pieces of the HTTP layer without sending anything: task id numbering, a stopped pool
 * that only queues tasks, escaping of text for one URL path segment, method names and task text,
 * header checks against line breaks, NUL and bad names, and masking of secret fields in bodies
 * before they are logged.
 */
#include <gtest/gtest.h>

#include "AsyncHttpPool.h"
#include "HttpBodyMask.h"
#include "HttpTask.h"

namespace {

struct IdCase {
    int last;
    uint16_t next;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << "after " << c.last; }

class TaskIds : public ::testing::TestWithParam<IdCase> {};

// NextTaskId takes the last id handed out: 0 gives 1, ids then count up to 65534, and 65534 or
// 65535 wrap to 2 rather than to 0 or 1.
TEST_P(TaskIds, RunFromOneTo65534ThenContinueAtTwo)
{
    EXPECT_EQ(GetParam().next, AsyncHttpPool::NextTaskId(GetParam().last));
}

INSTANTIATE_TEST_SUITE_P(Ids, TaskIds,
                         ::testing::Values(IdCase{0, 1}, IdCase{1, 2}, IdCase{65533, 65534}, IdCase{65534, 2},
                                           IdCase{65535, 2}));

TEST(TaskIds, ThePoolHandsThemOutInTurn)
{
    AsyncHttpPool pool;
    // Stopping the pool first keeps both tasks queued, so Cancel finds the first and returns 0, an
    // id never handed out returns kNotQueued, and after ClearTasks the second is gone as well and
    // the pool reports idle.
    pool.Stop();
    uint16_t first = pool.HttpGet("http://127.0.0.1:9/", {}, nullptr, nullptr);
    uint16_t second = pool.HttpPost("http://127.0.0.1:9/", {}, "{}", nullptr, nullptr);
    EXPECT_EQ(1, first);
    EXPECT_EQ(2, second);
    EXPECT_EQ(0, pool.Cancel(first));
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

// Letters, digits and dots pass through; slash, space, question mark, hash, percent, colon, CR and
// LF become %XX in upper-case hexadecimal, so "a/b" becomes "a%2Fb" and the text cannot end its
// segment or its request line.
INSTANTIATE_TEST_SUITE_P(Texts, UrlEscaping,
                         ::testing::Values(EscapeCase{"1603a2c0b8a0f0e9", "1603a2c0b8a0f0e9"},
                                           EscapeCase{"a/b", "a%2Fb"}, EscapeCase{"../x", "..%2Fx"},
                                           EscapeCase{"a b?c#d", "a%20b%3Fc%23d"}, EscapeCase{"50%", "50%25"},
                                           EscapeCase{"x\r\nHost: evil", "x%0D%0AHost%3A%20evil"},
                                           EscapeCase{"", ""}));

TEST(HttpTaskText, NamesEveryMethodAndAnUnknownOne)
{
    // Method numbers 0 to 5 map to these names in order; a number outside that range, above or
    // below, gets one fallback text.
    const char* names[] = {"GET", "POST", "PUT", "DELETE", "HEADER", "OPTION"};
    for (int method = 0; method < 6; ++method) {
        EXPECT_STREQ(names[method], HttpTask::MethodName(method));
    }
    EXPECT_STREQ("UNKNONW", HttpTask::MethodName(6));
    EXPECT_STREQ("UNKNONW", HttpTask::MethodName(-1));
    AsyncHttpTask task(7, HTTP_METHOD_PUT, "https://h/p", nullptr, nullptr);
    // toString puts the task id first, then the method name and the URL.
    EXPECT_EQ("AsyncHttpTask id 7 from HttpTask PUT https://h/p", task.toString());
}

struct HeaderCase {
    const char* name;
    std::string value;
    bool safe;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderSafety : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderSafety, RefusesTextThatWouldStartAnotherHeaderLine)
{
    HttpTask task(HTTP_METHOD_GET, "https://h/");
    task.AddHeader("Content-Type", "application/json");
    task.AddHeader(GetParam().name, GetParam().value);
    EXPECT_EQ(GetParam().safe, task.HeadersAreSafe());
}

// A CR, LF or NUL in the value fails the check, as does a colon in the name or an empty name; an
// empty value passes. The Content-Type header added first passes, so the result depends on the
// parameter alone.
INSTANTIATE_TEST_SUITE_P(Headers, HeaderSafety,
                         ::testing::Values(HeaderCase{"Access-Token", "abc123", true},
                                           HeaderCase{"Access-Token", "", true},
                                           HeaderCase{"Access-Token", "abc\r\nX-Evil: 1", false},
                                           HeaderCase{"Access-Token", "abc\nX", false},
                                           HeaderCase{"Access-Token", std::string("ab\0c", 4), false},
                                           HeaderCase{"Bad:Name", "v", false}, HeaderCase{"", "v", false}));

struct MaskCase {
    const char* body;
    const char* logged;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.body; }

class BodyMasking : public ::testing::TestWithParam<MaskCase> {};

TEST_P(BodyMasking, HidesSecretsAtAnyDepthAndBodiesThatDoNotParse)
{
    EXPECT_EQ(GetParam().logged, HttpBodyMask::ForLog(std::string(GetParam().body)));
}

// Values under secret keys keep their first two characters when 16 or 32 long and none when 1 or 2
// long, followed by *** and the length; an object under a secret key becomes ***. Keys come out
// sorted. A body that does not parse is replaced by its size, here 34 bytes from the opening brace
// to the closing quote, and an empty body stays empty.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyMasking,
    ::testing::Values(
        MaskCase{R"j({"access_token":"0123456789abcdef","expire_in":7200})j",
                 R"j({"access_token":"01***(16)","expire_in":7200})j"},
        MaskCase{R"j({"product_id":"p","mac":"AA","authorize_code":"k1"})j",
                 R"j({"authorize_code":"***(2)","mac":"AA","product_id":"p"})j"},
        MaskCase{R"j({"list":[{"refresh_token":"rrrrrrrrrrrrrrrr"}],"crypto_ckey":"c"})j",
                 R"j({"crypto_ckey":"***(1)","list":[{"refresh_token":"rr***(16)"}]})j"},
        MaskCase{R"j({"token":{"nested":"x"}})j", R"j({"token":"***"})j"},
        MaskCase{R"j({"callcode":0,"param1":"00112233445566778899aabbccddeeff"})j",
                 R"j({"callcode":0,"param1":"00***(32)"})j"},
        MaskCase{R"j([{"index":1,"type":1,"name":"On"}])j", R"j([{"index":1,"name":"On","type":1}])j"},
        MaskCase{R"j({"access_token":"0123456789abcdef")j", "(34 bytes, not JSON)"}, MaskCase{"", ""}));

} // namespace
