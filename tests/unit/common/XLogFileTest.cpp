/*
 * Tests XLogFile in a fresh TempDir per test. Opening a file creates missing directories
 * owner-only and makes the file the one GetInstance returns. Size rotation keeps numbered older
 * files, a log already past 2 GiB is turned over, the free output function writes to the open
 * file, and a symlink at the log path is refused.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "XLog.h"
#include "XLogFile.h"

namespace {

TEST(XLogFileTest, CreatesMissingDirectoryPrivate)
{
    TempDir tmp;
    std::string dir = tmp.File("a/b/logs");
    XLogFile file(dir, "gateway.log");
    ASSERT_TRUE(file.IsOpen());
    struct stat st;
    ASSERT_EQ(0, stat(dir.c_str(), &st));
    // Only the permission bits are compared, and only the owner may enter.
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_EQ(&file, XLogFile::GetInstance());
}

TEST(XLogFileTest, RotationKeepsTwoNumberedFiles)
{
    TempDir tmp;
    {
        XLogFile file(tmp.path(), "gateway.log");
        // With a 100-byte limit, 50 lines of about 14 bytes rotate many times, yet only .1 and .2
        // survive, with no .0 or .3.
        file.SetFileSize(100);
        file.SetFileCount(2);
        for (int i = 0; i < 50; ++i) {
            file.OnLog(XLOG_LEVEL_INFO, ("line number " + std::to_string(i)).c_str());
        }
    }
    struct stat st;
    EXPECT_EQ(0, stat(tmp.File("gateway.log").c_str(), &st));
    EXPECT_EQ(0, stat(tmp.File("gateway.1.log").c_str(), &st));
    EXPECT_EQ(0, stat(tmp.File("gateway.2.log").c_str(), &st));
    EXPECT_NE(0, stat(tmp.File("gateway.0.log").c_str(), &st));
    EXPECT_NE(0, stat(tmp.File("gateway.3.log").c_str(), &st));
    // number 1 holds newer lines than number 2
    std::string newer = TempDir::ReadFile(tmp.File("gateway.1.log"));
    std::string older = TempDir::ReadFile(tmp.File("gateway.2.log"));
    // Each file's first number after "number " is parsed, and the one in .1 must be the larger.
    EXPECT_GT(std::stoi(newer.substr(newer.find("number ") + 7)), std::stoi(older.substr(older.find("number ") + 7)));
}

// A log already past 2 GiB (its size is only a hole here) is turned over at
// the next line like any other full log.
TEST(XLogFileTest, LogPastTwoGibibytesIsTurnedOver)
{
    TempDir tmp;
    // 2^31 + 100 is beyond a signed 32-bit size. truncate extends the empty file as a hole, so no
    // real data is written.
    const off_t past = (off_t{1} << 31) + 100;
    TempDir::WriteFile(tmp.File("gateway.log"), "");
    ASSERT_EQ(0, truncate(tmp.File("gateway.log").c_str(), past));
    {
        XLogFile file(tmp.path(), "gateway.log");
        ASSERT_TRUE(file.IsOpen());
        file.SetFileSize(1 << 20);
        file.OnLog(XLOG_LEVEL_INFO, "one more line");
    }
    struct stat st;
    ASSERT_EQ(0, stat(tmp.File("gateway.1.log").c_str(), &st)) << "not turned over";
    // The line lands in the oversized file before it is turned over, so .1 is larger than past and
    // the new log is empty.
    EXPECT_GT(st.st_size, past);
    ASSERT_EQ(0, stat(tmp.File("gateway.log").c_str(), &st));
    EXPECT_EQ(0, st.st_size);
}

TEST(XLogFileTest, OutputFunctionWritesToProcessFile)
{
    TempDir tmp;
    XLogFile file(tmp.path(), "zarni_daemon.log");
    // The free output function writes to the XLogFile just opened, adding a newline.
    OnMainLogCallback_(XLOG_LEVEL_INFO, "supervisor line");
    EXPECT_EQ("supervisor line\n", TempDir::ReadFile(tmp.File("zarni_daemon.log")));
}

TEST(XLogFileTest, RefusesPlantedSymlink)
{
    TempDir tmp;
    std::string target = tmp.File("elsewhere");
    TempDir::WriteFile(target, "");
    ASSERT_EQ(0, symlink(target.c_str(), tmp.File("gateway.log").c_str()));
    // With a link in place the file stays closed, and logging writes nothing into the link's
    // target.
    XLogFile file(tmp.path(), "gateway.log");
    EXPECT_FALSE(file.IsOpen());
    file.OnLog(XLOG_LEVEL_INFO, "must not land in the link's target");
    EXPECT_EQ("", TempDir::ReadFile(target));
}

} // namespace
