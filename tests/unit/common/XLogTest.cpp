#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "XLog.h"
#include "XLogFile.h"

namespace {

std::vector<std::string> g_lines;

void Capture(int, const char* line) { g_lines.emplace_back(line); }

class XLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lines.clear();
        g_lpFuncOnLogCallbackPtr = nullptr;
        log_.SetSecondSink(Capture);
    }
    XLog log_;
};

TEST_F(XLogTest, FiltersByLevel)
{
    log_.SetLogLevel(XLOG_LEVEL_INFO);
    EXPECT_EQ(1, log_.Debug("hidden"));
    EXPECT_EQ(0, log_.Info("shown"));
    EXPECT_EQ(0, log_.Error("always"));
    ASSERT_EQ(2u, g_lines.size());
}

TEST_F(XLogTest, LineCarriesLevelThreadAndTime)
{
    log_.Warn("disk %d%% full", 90);
    ASSERT_EQ(1u, g_lines.size());
    const std::string& line = g_lines[0];
    EXPECT_EQ(0u, line.find("WARNING\t["));
    // level, thread, "YYYY-MM-DD HH:MM:SS.mmm " and the message, tab separated
    size_t time_start = line.find("]\t") + 2;
    size_t msg_start = line.find('\t', time_start) + 1;
    EXPECT_EQ(24u, msg_start - 1 - time_start);
    EXPECT_EQ(' ', line[msg_start - 2]);
    EXPECT_EQ("disk 90% full", line.substr(msg_start));
}

TEST_F(XLogTest, UndecoratedLineIsMessageAlone)
{
    log_.SetDecorate(false);
    log_.Info("bare");
    ASSERT_EQ(1u, g_lines.size());
    EXPECT_EQ("bare", g_lines[0]);
}

TEST_F(XLogTest, LongMessageIsCutTo2047Characters)
{
    log_.SetDecorate(false);
    log_.Info("%s", std::string(3000, 'x').c_str());
    ASSERT_EQ(1u, g_lines.size());
    EXPECT_EQ(2047u, g_lines[0].size());
}

TEST(XLogMask, HidesSecrets)
{
    std::string key = "0123456789abcdef0123";
    std::string masked = XLog::MaskSecret(key);
    EXPECT_EQ(std::string::npos, masked.find("456789abcdef"));
    EXPECT_EQ("", XLog::MaskSecret(""));
    EXPECT_EQ(std::string::npos, XLog::MaskSecret("pw1").find("pw1"));
}

TEST(XLogFileTest, CreatesMissingDirectoryPrivate)
{
    TempDir tmp;
    std::string dir = tmp.File("a/b/logs");
    XLogFile file(dir, "gateway.log");
    ASSERT_TRUE(file.IsOpen());
    struct stat st;
    ASSERT_EQ(0, stat(dir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_EQ(&file, XLogFile::GetInstance());
}

TEST(XLogFileTest, RotationKeepsTwoNumberedFiles)
{
    TempDir tmp;
    {
        XLogFile file(tmp.path(), "gateway.log");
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
    EXPECT_GT(std::stoi(newer.substr(newer.find("number ") + 7)), std::stoi(older.substr(older.find("number ") + 7)));
}

TEST(XLogFileTest, OutputFunctionWritesToProcessFile)
{
    TempDir tmp;
    XLogFile file(tmp.path(), "zarni_daemon.log");
    OnMainLogCallback_(XLOG_LEVEL_INFO, "supervisor line");
    EXPECT_EQ("supervisor line\n", TempDir::ReadFile(tmp.File("zarni_daemon.log")));
}

} // namespace

namespace {

TEST(XLogFileTest, RefusesPlantedSymlink)
{
    TempDir tmp;
    std::string target = tmp.File("elsewhere");
    TempDir::WriteFile(target, "");
    ASSERT_EQ(0, symlink(target.c_str(), tmp.File("gateway.log").c_str()));
    XLogFile file(tmp.path(), "gateway.log");
    EXPECT_FALSE(file.IsOpen());
    file.OnLog(XLOG_LEVEL_INFO, "must not land in the link's target");
    EXPECT_EQ("", TempDir::ReadFile(target));
}

} // namespace
