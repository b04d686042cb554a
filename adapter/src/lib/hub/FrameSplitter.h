#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Cuts the hub's byte stream into frames: "!", one JSON text, "$". Frames may
// be split across reads or merged in one; text outside a frame is reported and
// skipped without losing the frame that follows it. A frame that grows past
// the cap is dropped up to its "$" so that a peer cannot make us buffer
// without bound.
class FrameSplitter {
public:
    struct Result {
        std::vector<std::string> frames;  // the JSON texts, "!" and "$" removed
        std::vector<std::string> invalid; // skipped text, cut to kInvalidShown bytes
    };

    explicit FrameSplitter(size_t maxFrameBytes = kDefaultMaxFrameBytes);

    Result feed(const char* data, size_t len);
    void reset();
    size_t pending() const { return buffer_.size(); }

    // "!" + text + "$"; every "$" in the text (only possible inside JSON
    // strings) is written as its escape so that the hub's cut stays right.
    static std::string wrap(const std::string& json);

    static constexpr size_t kDefaultMaxFrameBytes = 1 << 20;
    static constexpr size_t kInvalidShown = 200;

private:
    void takePiece(std::string piece, Result& result);
    static void addInvalid(const std::string& text, Result& result);

    size_t maxFrameBytes_;
    std::string buffer_;
    bool discarding_ = false;
};
