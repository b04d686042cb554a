/*
 * Splits plug-in topics into kind, id and suffix, and builds topics and wildcard subscriptions
 * from those parts. Split and IsValidId apply the same id rule, so an id taken from an incoming
 * topic can be put back by Make into the gateway's own topics.
 */
#include "PTPTopic.h"

#include <cstring>

namespace {

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

const char* PrefixOf(PTPTopic::Kind kind) { return kind == PTPTopic::kPTPO ? PTPTopic::kPTPOPrefix : PTPTopic::kPTPPrefix; }

} // namespace

PTPTopic::SplitResult PTPTopic::Split(const std::string& topic)
{
    Kind found;
    if (StartsWith(topic, kPTPOPrefix)) {
        found = kPTPO;
    } else if (StartsWith(topic, kPTPPrefix)) {
        found = kPTP;
    } else {
        return kSplitNotPlugin;
    }
    const size_t start = strlen(PrefixOf(found));
    // For "$zarni/ptp/abc/devices", start is 11 and the slash is at 14, so id is "abc" and suffix
    // is "/devices" (8 bytes).
    const size_t slash = topic.find('/', start);
    const size_t id_end = slash == std::string::npos ? topic.size() : slash;
    if (id_end == start) {
        return kSplitEmptyId;
    }
    std::string candidate = topic.substr(start, id_end - start);
    if (!IsValidId(candidate)) {
        return kSplitBadId;
    }
    const size_t suffix_length = topic.size() - id_end;
    // Zero when the id runs to the end of the topic, as in "$zarni/ptp/abc".
    if (suffix_length == 0 || suffix_length > kMaxSuffixLength) {
        return kSplitBadSuffix;
    }
    kind = found;
    id = std::move(candidate);
    suffix = topic.substr(id_end);
    return kSplitOk;
}

bool PTPTopic::IsValidId(const std::string& id)
{
    if (id.empty() || id.size() > kMaxIdLength) {
        return false;
    }
    for (unsigned char c : id) {
        // Bytes 0x7F and above are refused, so any non-ASCII id fails; "+" and "#" are the
        // subscription wildcards.
        if (c <= 0x20 || c >= 0x7F || c == '/' || c == '+' || c == '#') {
            return false;
        }
    }
    return true;
}

std::string PTPTopic::Make(Kind kind, const std::string& id, const char* suffix)
{
    return PrefixOf(kind) + id + suffix;
}

// Make does not check the id, so "+" can take its place: for "/devices" this gives
// "$zarni/ptpo/+/devices".
std::string PTPTopic::Wildcard(Kind kind, const char* suffix) { return Make(kind, "+", suffix); }
