/*
 * Checks AdapterOptions::parse on whole command lines: a table of cases each expecting run,
 * version or usage error, then the paths, broker URI and ports a parse leaves with and without
 * options, and how named config and room files stop following the root.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdapterOptions.h"

namespace {

// name becomes the generated test's name, so it must be unique and made only of letters, digits
// and underscores.
struct OptionsCase {
    const char* name;
    std::vector<const char*> args;
    AdapterOptions::Action action;
};

class CommandLine : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(CommandLine, IsAcceptedOrRefused)
{
    const OptionsCase& c = GetParam();
    // argv[0] is the program name, which parse receives first as on a real command line; the
    // case's arguments follow it.
    std::vector<const char*> argv = {"tarvomelora"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    AdapterOptions options;
    std::string error;
    // On failure the error text is printed, showing why the line was refused.
    EXPECT_EQ(c.action, options.parse(static_cast<int>(argv.size()), argv.data(), error)) << error;
}

// Each case pins one rule: -v gives kVersion even after an unknown option, while a relative root
// or config, a room file ending in a slash, an empty config, a broker without a port, with port
// 70000 (above 65535) or with a slash in the host, a non-numeric hub port, a gateway id with a
// slash, an option missing its value and an unknown option all give kUsageError.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        OptionsCase{"None", {}, AdapterOptions::Action::kRun},
        OptionsCase{"Version", {"-v"}, AdapterOptions::Action::kVersion},
        OptionsCase{"VersionWinsOverBadOptions", {"--nope", "-v"}, AdapterOptions::Action::kVersion},
        OptionsCase{"Everything",
                    {"-d", "--root", "/tmp/x/", "--gw-id", "02FC00000001", "--broker", "localhost:1883", "--hub-port",
                     "5001", "--debug-port", "9000"},
                    AdapterOptions::Action::kRun},
        OptionsCase{"RelativeRoot", {"--root", "tmp"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"ConfigAndRoomFile", {"--config", "/etc/z/a.json", "--room-file", "/var/lib/z/r.json"},
                    AdapterOptions::Action::kRun},
        OptionsCase{"RelativeConfig", {"--config", "a.json"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"RoomFileIsFolder", {"--room-file", "/var/lib/z/"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"EmptyConfig", {"--config", ""}, AdapterOptions::Action::kUsageError},
        OptionsCase{"BrokerWithoutPort", {"--broker", "127.0.0.1"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"BrokerPortTooLarge", {"--broker", "127.0.0.1:70000"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"BrokerHostWithSlash", {"--broker", "a/b:1883"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"HubPortNotNumber", {"--hub-port", "50x"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"GatewayIdWithSlash", {"--gw-id", "a/b"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"MissingValue", {"--root"}, AdapterOptions::Action::kUsageError},
        OptionsCase{"Unknown", {"-x"}, AdapterOptions::Action::kUsageError}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) { return info.param.name; });

TEST(CommandLine, OptionsReplaceTheDefaults)
{
    const char* argv[] = {"tarvomelora", "--root", "/tmp/box/", "--broker", "localhost:1999", "--hub-port", "5001"};
    AdapterOptions options;
    std::string error;
    // The count 7 covers the program name and all six arguments.
    ASSERT_EQ(AdapterOptions::Action::kRun, options.parse(7, argv, error));
    // The root "/tmp/box/" ends in a slash, yet the joined path has a single slash before etc.
    EXPECT_EQ("/tmp/box/etc/rq_ccuid", options.path(AdapterOptions::kCcuIdFile));
    EXPECT_EQ("tcp://localhost:1999", options.brokerUri());
    EXPECT_EQ(5001, options.hubPort);

    AdapterOptions defaults;
    // A count of 1 passes only the program name, so every value keeps its default.
    ASSERT_EQ(AdapterOptions::Action::kRun, defaults.parse(1, argv, error));
    EXPECT_EQ("/etc/rq_ccuid", defaults.path(AdapterOptions::kCcuIdFile));
    EXPECT_EQ("tcp://127.0.0.1:23883", defaults.brokerUri());
    EXPECT_EQ(5000, defaults.hubPort);
    EXPECT_EQ(8761, defaults.debugPort);
    EXPECT_EQ("/home/rq/Lunet/config/mq_config.json", defaults.configFile());
    EXPECT_EQ("/home/rq/Lunet/config/rq_hwroomid.json", defaults.roomFile());
}

// The adapter's own files follow the root until they are named; once named,
// the root no longer moves them, while the vendor's files stay under it.
TEST(CommandLine, OwnFilesNamedApartFromTheRoot)
{
    AdapterOptions options;
    std::string error;
    const char* rooted[] = {"tarvomelora", "--root", "/tmp/box"};
    ASSERT_EQ(AdapterOptions::Action::kRun, options.parse(3, rooted, error));
    // Here the root has no trailing slash, and the joined path comes out in the same shape as with
    // one.
    EXPECT_EQ("/tmp/box/home/rq/Lunet/config/mq_config.json", options.configFile());
    EXPECT_EQ("/tmp/box/home/rq/Lunet/config/rq_hwroomid.json", options.roomFile());

    AdapterOptions named;
    const char* argv[] = {"tarvomelora", "--root", "/tmp/box", "--config", "/etc/zarni/mq_config.json",
                          "--room-file", "/var/lib/zarni/rq_hwroomid.json"};
    ASSERT_EQ(AdapterOptions::Action::kRun, named.parse(7, argv, error));
    EXPECT_EQ("/etc/zarni/mq_config.json", named.configFile());
    EXPECT_EQ("/var/lib/zarni/rq_hwroomid.json", named.roomFile());
    // The vendor's ccuid file still follows the root.
    EXPECT_EQ("/tmp/box/etc/rq_ccuid", named.path(AdapterOptions::kCcuIdFile));
}

} // namespace
