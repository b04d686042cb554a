/*
 * Checks HttpTask's method names and the text form of an AsyncHttpTask, then runs HeadersAreSafe
 * over a set of header names and values. A header is refused when its value holds a CR, LF or NUL
 * byte, or when its name holds a colon or is empty; an empty value is still accepted.
 */
#include <string>

#include <gtest/gtest.h>

#include "AsyncHttpTask.h"
#include "HttpTask.h"

namespace {

TEST(HttpTaskText, NamesEveryMethodAndAnUnknownOne)
{
    const char* names[] = {"GET", "POST", "PUT", "DELETE", "HEADER", "OPTION"};
    // Method codes 0 to 5 map in order to the six names; any code outside that range, high or
    // negative, gives the fixed unknown text spelled as shown.
    for (int method = 0; method < 6; ++method) {
        EXPECT_STREQ(names[method], HttpTask::MethodName(method));
    }
    EXPECT_STREQ("UNKNONW", HttpTask::MethodName(6));
    EXPECT_STREQ("UNKNONW", HttpTask::MethodName(-1));
    // toString puts the task id in front of the HttpTask text of method and URL.
    AsyncHttpTask task(7, HTTP_METHOD_PUT, "https://h/p", nullptr, nullptr);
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
    // A valid header goes in first, so the expected result depends on HeadersAreSafe looking past
    // the first entry.
    task.AddHeader("Content-Type", "application/json");
    task.AddHeader(GetParam().name, GetParam().value);
    EXPECT_EQ(GetParam().safe, task.HeadersAreSafe());
}

INSTANTIATE_TEST_SUITE_P(Headers, HeaderSafety,
                         ::testing::Values(HeaderCase{"Access-Token", "abc123", true},
                                           HeaderCase{"Access-Token", "", true},
                                           HeaderCase{"Access-Token", "abc\r\nX-Evil: 1", false},
                                           HeaderCase{"Access-Token", "abc\nX", false},
                                           HeaderCase{"Access-Token", std::string("ab\0c", 4), false},
                                           HeaderCase{"Bad:Name", "v", false}, HeaderCase{"", "v", false}));

} // namespace
