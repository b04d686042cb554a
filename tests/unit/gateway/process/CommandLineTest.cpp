/*
 * Checks CommandLine::Parse against a table of argument lists. Each case is placed after a fixed
 * program path in a null-terminated argv. The test then compares the returned action, the console
 * flag and the three paths, and checks that program() echoes argv[0]. A separate test covers
 * DirectoryOf.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandLine.h"

namespace {

// Every expected field is compared, even when the action is kHelp, kVersion or kError.
struct ParseCase {
    const char* name;
    std::vector<std::string> args; // after the program name
    CommandLine::Action action;
    bool console;
    std::string app_path;
    std::string config_path;
    std::string db_path;
};

// Makes failure messages show the case name.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class CommandLineParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParseTest, TakesOptions)
{
    const ParseCase& c = GetParam();
    // argv points into these strings' buffers, so words must outlive the Parse call. Calling
    // data() on a non-const string gives a writable char*.
    std::vector<std::string> words{"/opt/qhb/qhb"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // A null entry ends argv as in main, but argc counts only the real words.
    argv.push_back(nullptr);

    CommandLine options;
    // The default path values are all empty; unset options must stay that way.
    EXPECT_EQ(c.action, options.Parse(static_cast<int>(words.size()), argv.data()));
    EXPECT_EQ(c.console, options.console());
    EXPECT_EQ(c.app_path, options.app_path());
    EXPECT_EQ(c.config_path, options.config_path());
    EXPECT_EQ(c.db_path, options.db_path());
    EXPECT_EQ("/opt/qhb/qhb", options.program());
}

// 256 characters is the longest path accepted. With 257, Parse returns kError and the path stays
// empty, whether the value is separate or joined.
const std::string k256(256, 'p');
const std::string k257(257, 'p');
using Action = CommandLine::Action;

// "-console" is matched whole rather than read as "-c" with "onsole" joined on. -h and -v return
// at once, so later words, even a valueless -d, are never examined, while options already parsed
// stay set. A missing value gives kError but keeps "/x" from before it.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineParseTest,
    ::testing::Values(ParseCase{"Nothing", {}, Action::kRun, false, "", "", ""},
                      ParseCase{"ConsoleIsNotConfigOnsole", {"-console"}, Action::kRun, true, "", "", ""},
                      ParseCase{"AllPaths",
                                {"-a", "/srv/qhb", "-console", "-c", "/etc/qhb.ini", "-d", "/var/db"},
                                Action::kRun, true, "/srv/qhb", "/etc/qhb.ini", "/var/db"},
                      ParseCase{"JoinedValues", {"-a/srv/qhb", "-c/etc/qhb.ini", "-d/var/db"}, Action::kRun, false,
                                "/srv/qhb", "/etc/qhb.ini", "/var/db"},
                      ParseCase{"UnknownWordsIgnored", {"start", "-x", "-"}, Action::kRun, false, "", "", ""},
                      ParseCase{"LastValueWins", {"-d", "/a", "-d", "/b"}, Action::kRun, false, "", "", "/b"},
                      ParseCase{"HelpStopsParsing", {"-h", "-d"}, Action::kHelp, false, "", "", ""},
                      ParseCase{"VersionAfterOptions", {"-console", "-v", "-h"}, Action::kVersion, true, "", "", ""},
                      ParseCase{"MissingValue", {"-c", "/x", "-d"}, Action::kError, false, "", "/x", ""},
                      ParseCase{"LongestPathFits", {"-c", k256}, Action::kRun, false, "", k256, ""},
                      ParseCase{"OverlongPathRefused", {"-c", k257}, Action::kError, false, "", "", ""},
                      ParseCase{"OverlongDbPathRefused", {"-d" + k257}, Action::kError, false, "", "", ""}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// Without a slash the directory is the empty string, not ".".
TEST(CommandLineTest, DirectoryIsEverythingBeforeTheLastSlash)
{
    EXPECT_EQ("/opt/qhb", CommandLine::DirectoryOf("/opt/qhb/qhb"));
    EXPECT_EQ(".", CommandLine::DirectoryOf("./qhb"));
    EXPECT_EQ("", CommandLine::DirectoryOf("qhb"));
}

} // namespace
