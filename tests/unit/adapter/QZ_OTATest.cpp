/*
 * Checks the guards QZ_OTA applies before an upgrade. It covers which download URLs pass, how the
 * download command's arguments are laid out, which package listings pass, the MD5 helpers, and
 * that startUpgrade refuses incomplete requests. Most checks are tables run through parameterised
 * tests, each row named or printed on failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QZ_OTA.h"
#include "TempDir.h"

namespace {

struct UrlCase {
    const char* url;
    bool accepted;
};

class UpgradeUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UpgradeUrl, OnlyPlainHttpAndHttpsUrls)
{
    EXPECT_EQ(GetParam().accepted, QZ_OTA::isAcceptableUrl(GetParam().url)) << GetParam().url;
}

// Only http and https pass, in any letter case, and a host must follow. Whitespace, control
// characters and leading option text are refused. ';' passes, since the URL is handed on as one
// argument of its own.
INSTANTIATE_TEST_SUITE_P(Cases, UpgradeUrl,
                         ::testing::Values(UrlCase{"http://10.0.0.1/tarvomelora.tgz", true},
                                           UrlCase{"https://ota.example.net:8443/a/b.bin?x=1&y=2", true},
                                           UrlCase{"HTTPS://ota.example.net/b.bin", true},
                                           UrlCase{"ftp://ota.example.net/b.bin", false},
                                           UrlCase{"file:///etc/passwd", false},
                                           UrlCase{"-O/etc/passwd http://x/", false},
                                           UrlCase{"http://x/a.bin;reboot", true},
                                           UrlCase{"http://x/a.bin -O /etc/passwd", false},
                                           UrlCase{"http://x/a.bin\n", false},
                                           UrlCase{"http://x/$(reboot)\t", false},
                                           UrlCase{"http://", false},
                                           UrlCase{"http:///path", false},
                                           UrlCase{"", false}));

TEST(UpgradeUrl, TooLongIsRefused)
{
    // 3009 characters in all is over the length limit.
    EXPECT_FALSE(QZ_OTA::isAcceptableUrl("http://x/" + std::string(3000, 'a')));
}

TEST(UpgradeDownload, UrlIsOneArgumentOfItsOwn)
{
    const std::string url = "http://x/a.bin;reboot";
    // The result is an argument vector: "wget" first, "-O" followed by the output path, and the
    // URL last and whole, ';' included.
    std::vector<std::string> args = QZ_OTA::downloadArgs(url, "/home/rq/tarvomelora/tarvomelora.bin");
    ASSERT_FALSE(args.empty());
    EXPECT_EQ("wget", args.front());
    EXPECT_EQ(url, args.back());
    auto output = std::find(args.begin(), args.end(), "-O");
    ASSERT_NE(args.end(), output);
    EXPECT_EQ("/home/rq/tarvomelora/tarvomelora.bin", *(output + 1));
}

struct MembersCase {
    const char* name;
    const char* names;
    const char* types; // one type letter per member, as the verbose listing starts
    bool accepted;
};

// One line per type letter; only the first character, the member's kind, varies, and the rest is a
// fixed tail.
std::string Verbose(const std::string& types)
{
    std::string listing;
    for (char type : types) {
        listing += std::string(1, type) + "rwxr-xr-x root/root 10 2024-01-01 00:00 x\n";
    }
    return listing;
}

class PackageMembers : public ::testing::TestWithParam<MembersCase> {};

TEST_P(PackageMembers, StayInsideTheFolder)
{
    const MembersCase& c = GetParam();
    std::string why;
    // why receives the reason given by checkMembers and is printed if the result is not the
    // expected one.
    EXPECT_EQ(c.accepted, QZ_OTA::checkMembers(c.names, Verbose(c.types), why)) << why;
}

// Every member must lie in the tarvomelora folder, with or without "./". Absolute paths, "..", a
// look-alike folder, a bare "./", and symbolic or hard links all fail. update.sh must be a file,
// both listings must list the same members, and an empty package fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageMembers,
    ::testing::Values(
        MembersCase{"Normal", "tarvomelora/\ntarvomelora/update.sh\ntarvomelora/bin/tarvomelora\n", "d--", true},
        MembersCase{"DotPrefix", "./tarvomelora/\n./tarvomelora/update.sh\n", "d-", true},
        MembersCase{"Absolute", "tarvomelora/update.sh\n/etc/cron.d/x\n", "--", false},
        MembersCase{"DotDot", "tarvomelora/update.sh\ntarvomelora/../../etc/x\n", "--", false},
        MembersCase{"OtherFolder", "tarvomelora/update.sh\nother/x\n", "--", false},
        MembersCase{"SimilarName", "tarvomelora/update.sh\ntarvomelora2/x\n", "--", false},
        MembersCase{"CurrentDirectory", "./\ntarvomelora/update.sh\n", "d-", false},
        MembersCase{"SymbolicLink", "tarvomelora/update.sh\ntarvomelora/etc\n", "-l", false},
        MembersCase{"HardLink", "tarvomelora/update.sh\ntarvomelora/p\n", "-h", false},
        MembersCase{"NoScript", "tarvomelora/\ntarvomelora/bin\n", "d-", false},
        MembersCase{"ScriptIsADirectory", "tarvomelora/update.sh/\n", "d", false},
        MembersCase{"ListingsDisagree", "tarvomelora/update.sh\ntarvomelora/x\n", "-", false},
        MembersCase{"Empty", "", "", false}),
    [](const ::testing::TestParamInfo<MembersCase>& info) { return info.param.name; });

TEST(UpgradePackage, Md5OfAFile)
{
    TempDir dir;
    TempDir::WriteFile(dir.File("p"), "hello\n");
    // Gives the lower-case hex MD5 of "hello\n"; a missing file gives an empty string.
    EXPECT_EQ("b1946ac92492d2347c6235b4d2611184", QZ_OTA::fileMd5(dir.File("p")));
    EXPECT_EQ("", QZ_OTA::fileMd5(dir.File("missing")));
    // Upper case passes, while 31 characters or a non-hex 'g' fail.
    EXPECT_TRUE(QZ_OTA::isMd5Text("B1946AC92492D2347C6235B4D2611184"));
    EXPECT_FALSE(QZ_OTA::isMd5Text("b1946ac92492d2347c6235b4d261118"));
    EXPECT_FALSE(QZ_OTA::isMd5Text("g1946ac92492d2347c6235b4d2611184"));
}

TEST(UpgradeRequest, IncompleteRequestsStartNothing)
{
    TempDir dir;
    QZ_OTA ota(dir.File("pkg/tarvomelora.bin"), dir.File("tmp"));
    const std::string md5 = "b1946ac92492d2347c6235b4d2611184";
    // Each request is a URL, MD5 text and byte size; a bad scheme, empty MD5, zero size, or one
    // byte over kMaxPackageBytes gives -1, and nothing is left running.
    EXPECT_EQ(-1, ota.startUpgrade({"ftp://x/a.bin", md5, 10}));
    EXPECT_EQ(-1, ota.startUpgrade({"http://x/a.bin", "", 10}));
    EXPECT_EQ(-1, ota.startUpgrade({"http://x/a.bin", md5, 0}));
    EXPECT_EQ(-1, ota.startUpgrade({"http://x/a.bin", md5, QZ_OTA::kMaxPackageBytes + 1}));
    EXPECT_FALSE(ota.running());
}

} // namespace
