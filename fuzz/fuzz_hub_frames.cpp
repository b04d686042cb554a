// Feeds the hub's byte stream to the frame splitter in read sizes of the
// input's choosing, under a cap of its choosing. Whatever the read sizes,
// the frames and the skipped texts are the same; no frame passes the cap and
// nothing held back does either; every frame is a whole JSON text of the
// stream ("!" and "$" outside its strings, none inside it); and a frame
// wrapped again is read back whole. The input is the cap, the read-size
// seed, then the stream.
// fuzz-sources: adapter/src/lib/hub/FrameSplitter.cpp

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FrameSplitter.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        abort();
    }
}

bool SameResult(const FrameSplitter::Result& a, const FrameSplitter::Result& b)
{
    return a.frames == b.frames && a.invalid == b.invalid;
}

// Feeds the stream in reads whose sizes a small generator draws from seed;
// a seed of 0 gives reads of one byte.
FrameSplitter::Result Split(const std::string& stream, size_t cap, uint8_t seed)
{
    FrameSplitter splitter(cap);
    FrameSplitter::Result all;
    uint32_t state = seed;
    size_t at = 0;
    while (at < stream.size()) {
        state = state * 1103515245u + 12345u;
        size_t read = seed == 0 ? 1 : 1 + (state >> 16) % (2u + seed);
        read = std::min(read, stream.size() - at);
        FrameSplitter::Result part = splitter.feed(stream.data() + at, read);
        at += read;
        Check(splitter.pending() <= cap + FrameSplitter::kInvalidShown);
        all.frames.insert(all.frames.end(), part.frames.begin(), part.frames.end());
        all.invalid.insert(all.invalid.end(), part.invalid.begin(), part.invalid.end());
    }
    splitter.reset();
    Check(splitter.pending() == 0);
    return all;
}

// A frame holds one text whose strings all end and in which neither marker
// stands outside a string.
void CheckFrameText(const std::string& frame)
{
    bool inString = false;
    bool escaped = false;
    for (char c : frame) {
        if (!inString) {
            Check(c != '!' && c != '$');
            inString = c == '"';
        } else if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            inString = false;
        }
    }
    Check(!inString);
}

// Each frame stands in the stream between its markers, in order.
void CheckFramesInStream(const std::vector<std::string>& frames, const std::string& stream)
{
    size_t from = 0;
    for (const std::string& frame : frames) {
        size_t found = stream.find("!" + frame + "$", from);
        Check(found != std::string::npos);
        from = found + frame.size() + 2;
    }
}

// The wrapped frames, one after the other, are read back as many frames,
// none with a raw "$", and unchanged when they had none.
void CheckRewrapped(const std::vector<std::string>& frames)
{
    std::string stream;
    for (const std::string& frame : frames) {
        stream += FrameSplitter::wrap(frame);
    }
    FrameSplitter splitter;
    FrameSplitter::Result back = splitter.feed(stream.data(), stream.size());
    Check(back.invalid.empty() && back.frames.size() == frames.size() && splitter.pending() == 0);
    for (size_t i = 0; i < frames.size(); ++i) {
        Check(back.frames[i].find('$') == std::string::npos);
        Check(frames[i].find('$') != std::string::npos || back.frames[i] == frames[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const size_t cap = 1 + 4 * static_cast<size_t>(data[0]);
    const uint8_t seed = data[1];
    const std::string stream(reinterpret_cast<const char*>(data) + 2, size - 2);

    FrameSplitter whole(cap);
    const FrameSplitter::Result once = whole.feed(stream.data(), stream.size());
    Check(whole.pending() <= cap + FrameSplitter::kInvalidShown);
    Check(SameResult(once, Split(stream, cap, seed)));
    Check(SameResult(once, Split(stream, cap, 0)));

    for (const std::string& frame : once.frames) {
        Check(frame.size() <= cap);
        CheckFrameText(frame);
    }
    for (const std::string& text : once.invalid) {
        Check(!text.empty() && text.size() <= FrameSplitter::kInvalidShown);
    }
    CheckFramesInStream(once.frames, stream);
    CheckRewrapped(once.frames);
    return 0;
}
