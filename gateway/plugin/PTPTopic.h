#pragma once

#include <string>

// Topics of the plug-in protocol: "$zarni/ptp/{ptp_id}" or
// "$zarni/ptpo/{ptp_id}" followed by a suffix such as "/devices".
//
// The plug-in chooses its id and the gateway puts it back into the topics
// it publishes, so an id is accepted only when it is 1 to 63 printable
// ASCII characters without "/", "+" or "#": it then fits every buffer and
// can neither widen a subscription nor reach another plug-in's topics.
class PTPTopic {
public:
    enum Kind { kPTP, kPTPO };
    enum SplitResult {
        kSplitOk = 0,
        // Not a topic of the plug-in protocol.
        kSplitNotPlugin,
        kSplitEmptyId,
        // Too long, or a character an id may not hold.
        kSplitBadId,
        // Missing, or longer than 127 bytes.
        kSplitBadSuffix,
    };

    static constexpr size_t kMaxIdLength = 63;
    static constexpr size_t kMaxSuffixLength = 127;
    static constexpr const char* kPTPPrefix = "$zarni/ptp/";
    static constexpr const char* kPTPOPrefix = "$zarni/ptpo/";

    Kind kind = kPTP;
    std::string id;
    // Begins with "/".
    std::string suffix;

    // Fills this topic only on kSplitOk.
    SplitResult Split(const std::string& topic);

    static bool IsValidId(const std::string& id);
    // The topic of the plug-in with that id.
    static std::string Make(Kind kind, const std::string& id, const char* suffix);
    // The subscription of that suffix for every plug-in of the kind.
    static std::string Wildcard(Kind kind, const char* suffix);
};
