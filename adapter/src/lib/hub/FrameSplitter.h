#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Cuts the hub's byte stream into frames: "!", one JSON text, "$". The end of
// a frame is the first "$" outside a JSON string, so a "$" or "!" in a room or
// device name never cuts it; neither byte may stand outside a string in JSON,
// so a "!" there means the frame was cut short and a new one begins. Frames
// may be split across reads or merged in one; text outside a frame is reported
// and skipped without losing the frame that follows it. A frame that grows
// past the cap is dropped up to its end so that a peer cannot make us buffer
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
    size_t pending() const { return frame_.size() + garbage_.size(); }

    // "!" + text + "$"; every "$" in the text (only possible inside JSON
    // strings) is written as its escape, so that even a peer that cuts at
    // every "$" reads our frames whole.
    static std::string wrap(const std::string& json);

    static constexpr size_t kDefaultMaxFrameBytes = 1 << 20;
    static constexpr size_t kInvalidShown = 200;

private:
    enum class Mode { kBetween, kFrame, kOversized };

    void between(char c, Result& result);
    void inFrame(char c, Result& result);
    void oversized(char c, Result& result);
    // Follows strings and escapes; true when c lies inside a string.
    bool stringByte(char c);
    void beginFrame();
    void flushGarbage(Result& result);
    static void addInvalid(const std::string& text, Result& result);

    size_t maxFrameBytes_;
    Mode mode_ = Mode::kBetween;
    std::string frame_;
    std::string garbage_;
    bool inString_ = false;
    bool escaped_ = false;
};
