#include "FrameSplitter.h"

namespace {

constexpr char kWhiteSpace[] = " \t\r\n";

std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(kWhiteSpace);
    if (begin == std::string::npos) {
        return "";
    }
    size_t end = text.find_last_not_of(kWhiteSpace);
    return text.substr(begin, end - begin + 1);
}

} // namespace

FrameSplitter::FrameSplitter(size_t maxFrameBytes) : maxFrameBytes_(maxFrameBytes) {}

void FrameSplitter::reset()
{
    buffer_.clear();
    discarding_ = false;
}

FrameSplitter::Result FrameSplitter::feed(const char* data, size_t len)
{
    Result result;
    size_t scanFrom = buffer_.size();
    buffer_.append(data, len);
    size_t start = 0;
    for (size_t end = buffer_.find('$', scanFrom); end != std::string::npos; end = buffer_.find('$', start)) {
        std::string piece = buffer_.substr(start, end - start);
        start = end + 1;
        if (discarding_) {
            discarding_ = false;
            addInvalid("oversized frame dropped", result);
            continue;
        }
        takePiece(std::move(piece), result);
    }
    buffer_.erase(0, start);
    if (buffer_.size() > maxFrameBytes_) {
        // The frame's end is still to come; forget what we have and skip to it.
        buffer_.clear();
        discarding_ = true;
    }
    return result;
}

void FrameSplitter::takePiece(std::string piece, Result& result)
{
    std::string text = Trim(piece);
    if (text.empty()) {
        return;
    }
    size_t bang = text.find('!');
    if (bang == std::string::npos) {
        addInvalid(text, result);
        return;
    }
    if (bang > 0) {
        addInvalid(text.substr(0, bang), result);
    }
    if (text.size() - bang - 1 > maxFrameBytes_) {
        addInvalid("oversized frame dropped", result);
        return;
    }
    result.frames.push_back(text.substr(bang + 1));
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
        if (c == '$') {
            frame += "\\u0024";
        } else {
            frame += c;
        }
    }
    frame += '$';
    return frame;
}
