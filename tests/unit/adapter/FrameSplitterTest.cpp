/*
 * Feeds byte chunks to FrameSplitter and checks which complete frames come out and how many
 * invalid pieces. A frame runs from '!' to '$' with both markers removed. The splitter tracks JSON
 * strings and escapes, so markers inside a string do not count, and a buffer cap drops oversized
 * frames. wrap builds frames that the splitter reads back intact.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CheckedJson.h"
#include "FrameSplitter.h"

namespace {

struct SplitCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> frames;
    // How many pieces were reported as invalid across all feeds; their text is not compared.
    size_t invalid;
};

class FrameSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FrameSplitting, YieldsTheFramesInOrder)
{
    const SplitCase& c = GetParam();
    FrameSplitter splitter;
    std::vector<std::string> frames;
    size_t invalid = 0;
    // The results of all feeds are joined, so the splitter must carry partial frames and string or
    // escape state between calls.
    for (const std::string& chunk : c.chunks) {
        FrameSplitter::Result result = splitter.feed(chunk.data(), chunk.size());
        frames.insert(frames.end(), result.frames.begin(), result.frames.end());
        invalid += result.invalid.size();
    }
    EXPECT_EQ(c.frames, frames);
    EXPECT_EQ(c.invalid, invalid);
}

// White space between frames is skipped silently. Other stray text counts as one invalid piece,
// whether it ends at its own '$' or at the next '!'. A '!' outside a string starts a new frame and
// drops the unfinished one as invalid. Broken JSON between proper markers is still returned as a
// frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSplitting,
    ::testing::Values(
        SplitCase{"Whole", {"!{\"a\":1}$"}, {"{\"a\":1}"}, 0},
        SplitCase{"TwoInOneRead", {"!{\"a\":1}$!{\"b\":2}$"}, {"{\"a\":1}", "{\"b\":2}"}, 0},
        SplitCase{"SplitAcrossReads", {"!{\"a\"", ":1", "}$"}, {"{\"a\":1}"}, 0},
        SplitCase{"EndMarkerAloneLater", {"!{\"a\":1}", "$!{\"b\"", ":2}$"}, {"{\"a\":1}", "{\"b\":2}"}, 0},
        SplitCase{"WhiteSpaceBetweenFrames", {"!{\"a\":1}$ \r\n !{\"b\":2}$\n"}, {"{\"a\":1}", "{\"b\":2}"}, 0},
        SplitCase{"GarbageTerminatedBetweenFrames", {"!{\"a\":1}$junk$!{\"b\":2}$"}, {"{\"a\":1}", "{\"b\":2}"}, 1},
        SplitCase{"GarbageJustBeforeFrame", {"!{\"a\":1}$junk!{\"b\":2}$"}, {"{\"a\":1}", "{\"b\":2}"}, 1},
        SplitCase{"NoFrameYet", {"!{\"a\":1}"}, {}, 0},
        SplitCase{"OnlyGarbage", {"hello$"}, {}, 1},
        SplitCase{"DollarInAString", {"!{\"name\":\"a$b\"}$"}, {"{\"name\":\"a$b\"}"}, 0},
        SplitCase{"BangAndBracesInAString", {"!{\"name\":\"!{x}$!\"}$"}, {"{\"name\":\"!{x}$!\"}"}, 0},
        SplitCase{"EscapedQuoteBeforeDollar", {"!{\"n\":\"a\\\"$\"}$"}, {"{\"n\":\"a\\\"$\"}"}, 0},
        SplitCase{"EscapedBackslashEndsTheString", {"!{\"n\":\"a\\\\\"}$!{\"b\":2}$"},
                  {"{\"n\":\"a\\\\\"}", "{\"b\":2}"}, 0},
        SplitCase{"StringSplitAcrossReadsInAnEscape", {"!{\"n\":\"a\\", "\"$\"}$"}, {"{\"n\":\"a\\\"$\"}"}, 0},
        SplitCase{"BangOutsideAStringCutsTheFrameShort", {"!{\"a\":1 !{\"b\":2}$"}, {"{\"b\":2}"}, 1},
        SplitCase{"BrokenFrameEndsAtItsDollar", {"!{broken$!{\"b\":2}$"}, {"{broken", "{\"b\":2}"}, 0}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(FrameSplitter, FrameOverTheCapIsDroppedAndTheNextOneKept)
{
    // The 207-byte start never ends, yet the buffered bytes must stay within the 64-byte cap.
    FrameSplitter splitter(64);
    std::string big = "!{\"a\":\"" + std::string(200, 'x');
    FrameSplitter::Result first = splitter.feed(big.data(), big.size());
    EXPECT_TRUE(first.frames.empty());
    EXPECT_LE(splitter.pending(), 64u) << "a frame without end must not grow the buffer past the cap";
    std::string rest = std::string(100, 'y') + "\"}$!{\"b\":2}$";
    FrameSplitter::Result second = splitter.feed(rest.data(), rest.size());
    EXPECT_EQ(std::vector<std::string>{"{\"b\":2}"}, second.frames);
    // The oversized frame counts as one invalid piece once its end arrives, and the next frame is
    // returned intact.
    EXPECT_EQ(1u, second.invalid.size());
}

TEST(FrameSplitter, DollarInAStringOfAnOversizedFrameDoesNotEndIt)
{
    FrameSplitter splitter(16);
    // The '$' sits inside a string of a frame already past the 16-byte cap, so string tracking
    // must go on while bytes are discarded.
    const std::string stream = "!{\"a\":\"" + std::string(40, 'x') + "$!\"}$!{\"b\":2}$";
    FrameSplitter::Result result = splitter.feed(stream.data(), stream.size());
    EXPECT_EQ(std::vector<std::string>{"{\"b\":2}"}, result.frames);
    EXPECT_EQ(1u, result.invalid.size());
}

TEST(FrameSplitter, WrappedTextWithDollarSurvivesTheCut)
{
    Json::Value value(Json::objectValue);
    value["name"] = "cost $5";
    std::string frame = FrameSplitter::wrap(CheckedJson::compact(value));
    ASSERT_EQ('!', frame.front());
    ASSERT_EQ('$', frame.back());
    // wrap must write the '$' of the value in another form, so that the raw one marks only the
    // end; parsing then gives back "cost $5".
    EXPECT_EQ(frame.size() - 1, frame.find('$')) << "only the end marker may be a raw '$'";

    FrameSplitter splitter;
    FrameSplitter::Result result = splitter.feed(frame.data(), frame.size());
    ASSERT_EQ(1u, result.frames.size());
    Json::Value back;
    ASSERT_TRUE(CheckedJson::parse(result.frames[0], back));
    EXPECT_EQ("cost $5", back["name"].asString());
}

} // namespace
