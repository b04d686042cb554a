/*
 * Tests XLog filtering, line layout, the undecorated form, the cut of long messages and
 * MaskSecret. The fixture's logger sends every line to Capture, which collects it in g_lines; each
 * test starts with the list cleared and the global callback pointer reset.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XLog.h"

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
    // A filtered call returns 1 and a written one returns 0. Error passes the Info threshold.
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
    // 3000 characters come out as 2047.
    EXPECT_EQ(2047u, g_lines[0].size());
}

TEST(XLogMask, HidesSecrets)
{
    std::string key = "0123456789abcdef0123";
    std::string masked = XLog::MaskSecret(key);
    // The middle of the key must not appear, an empty value masks to empty, and a three-character
    // value is not shown as is.
    EXPECT_EQ(std::string::npos, masked.find("456789abcdef"));
    EXPECT_EQ("", XLog::MaskSecret(""));
    EXPECT_EQ(std::string::npos, XLog::MaskSecret("pw1").find("pw1"));
}

} // namespace
