/*
 * Checks INIReader by writing text to a file in a temporary directory and reading it back through
 * Init and the typed getters. ParseError gives -1 for a missing file and otherwise the number of
 * the first bad line. Every getter falls back to the caller's default when a name is absent or its
 * value does not convert.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "INIReader.h"
#include "TempDir.h"

namespace {

class INIReaderTest : public ::testing::Test {
protected:
    // Each call rewrites the same test.ini and runs Init again, so one test can parse several
    // texts in turn with one reader.
    INIReader& Parse(const std::string& content)
    {
        TempDir::WriteFile(dir_.File("test.ini"), content);
        reader_.Init(dir_.File("test.ini"));
        return reader_;
    }
    TempDir dir_;
    // Reused across Parse calls; InitAgainForgetsTheEarlierFile relies on Init dropping what an
    // earlier call read.
    INIReader reader_;
};

TEST_F(INIReaderTest, MissingFileReportsMinusOneAndGivesDefaults)
{
    reader_.Init(dir_.File("absent.ini"));
    EXPECT_EQ(-1, reader_.ParseError());
    EXPECT_FALSE(reader_.IsNoError());
    EXPECT_EQ(dir_.File("absent.ini"), reader_.GetIniFilePath());
    EXPECT_EQ("d", reader_.Get("Application", "DBPath", "d"));
    EXPECT_EQ(5, reader_.GetInteger("Application", "DetectedMode", 5));
}

TEST_F(INIReaderTest, BadLineReportsItsNumberAndTheRestStillReads)
{
    Parse("[Application]\nRunMode = 1\nthis line has no separator\nSlaverAllow = 1\n");
    EXPECT_EQ(3, reader_.ParseError());
    EXPECT_EQ(1, reader_.GetInteger("Application", "RunMode", 0));
    EXPECT_EQ(1, reader_.GetInteger("Application", "SlaverAllow", 0));
}

TEST_F(INIReaderTest, SectionsAndNamesIgnoreLetterCase)
{
    Parse("[application]\nDBPATH = /data/db\n");
    EXPECT_TRUE(reader_.IsNoError());
    EXPECT_EQ("/data/db", reader_.Get("Application", "DBPath", ""));
    EXPECT_EQ("/data/db", reader_.Get("APPLICATION", "dbpath", ""));
}

TEST_F(INIReaderTest, RepeatedNameJoinsValuesInFileOrder)
{
    Parse("[A]\nitem = first\nother = x\nitem = second\n");
    // The second item line comes after an unrelated name but is still joined to the first with a
    // newline.
    EXPECT_EQ("first\nsecond", reader_.Get("A", "item", ""));
}

TEST_F(INIReaderTest, CommentsSeparatorsAndContinuationLines)
{
    // Lines starting with ';' or '#' are comments, and an inline ' ;' comment is dropped from the
    // value. ':' works as a separator like '=', and an indented line continues the previous value,
    // joined to it with a newline.
    Parse("; comment\n# comment too\n[A]\nk = v ; trailing\nc: colon\nlist = one\n  two\n");
    EXPECT_TRUE(reader_.IsNoError());
    EXPECT_EQ("v", reader_.Get("A", "k", ""));
    EXPECT_EQ("colon", reader_.Get("A", "c", ""));
    EXPECT_EQ("one\ntwo", reader_.Get("A", "list", ""));
}

TEST_F(INIReaderTest, OverlongLineIsCutWithoutHarmToTheNextLines)
{
    // The 1007-character line is reported as an error and its value comes back under 200 bytes,
    // yet the following line is still parsed on its own.
    Parse("[A]\nlong = " + std::string(1000, 'x') + "\nafter = 1\n");
    EXPECT_NE(0, reader_.ParseError());
    EXPECT_LT(reader_.Get("A", "long", "").size(), 200u);
    EXPECT_EQ(1, reader_.GetInteger("A", "after", 0));
}

TEST_F(INIReaderTest, InitAgainForgetsTheEarlierFile)
{
    Parse("[A]\nold = 1\n");
    Parse("[A]\nnew = 2\n");
    // -7 comes back because the name from the first file is gone after the second Init.
    EXPECT_EQ(-7, reader_.GetInteger("A", "old", -7));
    EXPECT_EQ(2, reader_.GetInteger("A", "new", 0));
}

struct IntegerCase {
    const char* text;
    long expected;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.text; }

class INIReaderIntegerTest : public INIReaderTest, public ::testing::WithParamInterface<IntegerCase> {};

// Results follow base-zero conversion: 0x10 is hex 16 and 010 is octal 8. A number followed by
// letters gives its leading digits, so 12abc gives 12, while text with no leading digits, or empty
// text, gives the default -99.
TEST_P(INIReaderIntegerTest, ParsesWithBaseZeroOrGivesDefault)
{
    Parse(std::string("[A]\nn = ") + GetParam().text + "\n");
    EXPECT_EQ(GetParam().expected, reader_.GetInteger("A", "n", -99));
}

INSTANTIATE_TEST_SUITE_P(Texts, INIReaderIntegerTest,
                         ::testing::Values(IntegerCase{"0x10", 16}, IntegerCase{"010", 8}, IntegerCase{"abc", -99},
                                           IntegerCase{"12abc", 12}, IntegerCase{"-5", -5}, IntegerCase{"", -99}));

TEST_F(INIReaderTest, RealParsesOrGivesDefault)
{
    Parse("[A]\nr = 2.5\nbad = x\n");
    EXPECT_DOUBLE_EQ(2.5, reader_.GetReal("A", "r", 0));
    // A value that is not a number gives the default rather than zero.
    EXPECT_DOUBLE_EQ(-1.0, reader_.GetReal("A", "bad", -1.0));
}

struct BooleanCase {
    const char* text;
    int expected; // -1: the default
};

void PrintTo(const BooleanCase& c, std::ostream* os) { *os << c.text; }

class INIReaderBooleanTest : public INIReaderTest, public ::testing::WithParamInterface<BooleanCase> {};

TEST_P(INIReaderBooleanTest, KnownWordsOrDefault)
{
    Parse(std::string("[A]\nb = ") + GetParam().text + "\n");
    // Each word is read with both defaults: a recognised word gives the same answer both times,
    // while an unrecognised one such as maybe or 2 follows the default, which tells the two apart.
    for (bool fallback : {false, true}) {
        bool expected = GetParam().expected < 0 ? fallback : GetParam().expected == 1;
        EXPECT_EQ(expected, reader_.GetBoolean("A", "b", fallback)) << GetParam().text;
    }
}

// Words match without regard to letter case, as TRUE, On and NO show; among digits only 1 and 0
// are recognised.
INSTANTIATE_TEST_SUITE_P(Words, INIReaderBooleanTest,
                         ::testing::Values(BooleanCase{"TRUE", 1}, BooleanCase{"yes", 1}, BooleanCase{"On", 1},
                                           BooleanCase{"1", 1}, BooleanCase{"false", 0}, BooleanCase{"NO", 0},
                                           BooleanCase{"off", 0}, BooleanCase{"0", 0}, BooleanCase{"maybe", -1},
                                           BooleanCase{"2", -1}));

TEST_F(INIReaderTest, AbsentBooleanGivesDefault)
{
    Parse("[A]\n");
    EXPECT_TRUE(reader_.GetBoolean("A", "b", true));
    EXPECT_FALSE(reader_.GetBoolean("A", "b", false));
}

} // namespace
