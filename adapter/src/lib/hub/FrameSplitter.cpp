/*
 * Splits the incoming hub stream byte by byte with a three-mode machine. Between frames, stray
 * text is gathered for a report. Inside a frame, bytes are kept while the JSON string state is
 * tracked. Past the size cap, bytes are skipped until the frame ends. The mode, partial frame,
 * garbage and string state persist across feed calls, so a frame may arrive in pieces; reset
 * clears them for a new stream.
 */
#include "FrameSplitter.h"

namespace {

constexpr char kStart = '!';
constexpr char kEnd = '$';
constexpr char kOversizedText[] = "oversized frame dropped";
constexpr char kCutShortPrefix[] = "frame cut short: ";

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

FrameSplitter::FrameSplitter(size_t maxFrameBytes) : maxFrameBytes_(maxFrameBytes) {}

void FrameSplitter::reset()
{
    mode_ = Mode::kBetween;
    frame_.clear();
    garbage_.clear();
    inString_ = false;
    escaped_ = false;
}

// The mode may change within one buffer: "a$!{}$" reports "a" as invalid and returns the frame
// "{}".
FrameSplitter::Result FrameSplitter::feed(const char* data, size_t len)
{
    Result result;
    for (size_t i = 0; i < len; ++i) {
        switch (mode_) {
        case Mode::kBetween:
            between(data[i], result);
            break;
        case Mode::kFrame:
            inFrame(data[i], result);
            break;
        case Mode::kOversized:
            oversized(data[i], result);
            break;
        }
    }
    return result;
}

void FrameSplitter::between(char c, Result& result)
{
    if (c == kStart) {
        flushGarbage(result);
        beginFrame();
        return;
    }
    if (c == kEnd) {
        flushGarbage(result);
        return;
    }
    // Whitespace is skipped only before the first stray byte; trailing whitespace is trimmed later
    // in flushGarbage.
    if (garbage_.empty() && IsWhiteSpace(c)) {
        return;
    }
    // Stray text beyond 200 bytes is not kept, so memory stays bounded however long the text runs.
    if (garbage_.size() < kInvalidShown) {
        garbage_ += c;
    }
}

void FrameSplitter::inFrame(char c, Result& result)
{
    if (stringByte(c)) {
        frame_ += c;
    } else if (c == kEnd) {
        result.frames.push_back(std::move(frame_));
        frame_.clear();
        mode_ = Mode::kBetween;
        return;
    } else if (c == kStart) {
        // The report includes the prefix and is cut to 200 bytes in all.
        addInvalid(kCutShortPrefix + frame_, result);
        beginFrame();
        return;
    } else {
        frame_ += c;
    }
    // With the default cap of 1048576 bytes, the 1048577th byte switches to kOversized; the string
    // state is kept so that the frame's end can still be found.
    if (frame_.size() > maxFrameBytes_) {
        frame_.clear();
        mode_ = Mode::kOversized;
    }
}

void FrameSplitter::oversized(char c, Result& result)
{
    // stringByte runs first for every byte, so strings are still followed while bytes are being
    // skipped.
    if (stringByte(c) || (c != kEnd && c != kStart)) {
        return;
    }
    addInvalid(kOversizedText, result);
    if (c == kStart) {
        beginFrame();
    } else {
        mode_ = Mode::kBetween;
    }
}

bool FrameSplitter::stringByte(char c)
{
    // Outside a string only a quote enters one, and that quote counts as part of the string.
    if (!inString_) {
        inString_ = c == '"';
        return inString_;
    }
    // The byte after a backslash never closes the string, so in "a\"$" the quote and the "$" stay
    // inside.
    if (escaped_) {
        escaped_ = false;
    } else if (c == '\\') {
        escaped_ = true;
    } else if (c == '"') {
        inString_ = false;
    }
    return true;
}

void FrameSplitter::beginFrame()
{
    mode_ = Mode::kFrame;
    frame_.clear();
    inString_ = false;
    escaped_ = false;
}

void FrameSplitter::flushGarbage(Result& result)
{
    // Trailing whitespace, such as a line end before the next frame, is trimmed before reporting.
    size_t end = garbage_.find_last_not_of(" \t\r\n");
    if (end != std::string::npos) {
        addInvalid(garbage_.substr(0, end + 1), result);
    }
    garbage_.clear();
}

void FrameSplitter::addInvalid(const std::string& text, Result& result)
{
    result.invalid.push_back(text.substr(0, kInvalidShown));
}

std::string FrameSplitter::wrap(const std::string& json)
{
    std::string frame = "!";
    frame.reserve(json.size() + 2);
    for (char c : json) {
        if (c == kEnd) {
            frame += "\\u0024";
        } else {
            frame += c;
        }
    }
    frame += kEnd;
    return frame;
}
