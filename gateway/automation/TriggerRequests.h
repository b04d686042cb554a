#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "AutomationResponse.h"

class XByteBuf;
class ZarniAutomation;
class ZarniTrigger;

// The app requests that manage and run triggers (83 to 97). Each reads its
// body after the common head and answers. Adds, auto links and batch
// updates are all or nothing: a frame longer than what remains of the body
// is answered with result 1 and nothing is created or changed; a store that
// fails is answered with result 1 and memory keeps what it had.
//
// The list and the store change under the automation lock; a run (execute)
// takes it only to plan.
class TriggerRequests {
public:
    // The longest trigger record a list answer carries, alone after its
    // count and the record's length. No add or update makes a longer one:
    // every list would stop at it. Longer ones stored earlier are passed
    // over by the lists as if they did not match.
    static constexpr size_t kMaxRecord = AutomationResponse::kEmptyRoom - 1 - 2;

    explicit TriggerRequests(ZarniAutomation& automation) : automation_(automation) {}

    static const char* NameOf(int type);
    void Handle(int type, XByteBuf& in, AutomationResponse& out);

    void ProcessTopicTriggerAdd(XByteBuf& in, AutomationResponse& out);
    void ProcessTopicTriggerDel(XByteBuf& in, AutomationResponse& out);
    void ProcessTopicTriggerUpdate(XByteBuf& in, AutomationResponse& out);
    void ProcessTopicTriggerGet(XByteBuf& in, AutomationResponse& out);
    void ProcessTopicTriggerExecute(XByteBuf& in, AutomationResponse& out);
    void ProcessTopicTriggerAddAndAutoLink(XByteBuf& in, AutomationResponse& out);
    void ProcessTopicTriggerBatchDel(XByteBuf& in, AutomationResponse& out);
    void ProcessTopicTriggerBatchUpdate(XByteBuf& in, AutomationResponse& out);
    // The last runs as JSON {"runs": [...]}, oldest first; the query's
    // "tid" picks one trigger's, "oft" and "lim" page them. Runs that do not
    // fit the frame are left out from the end.
    void ProcessTopicAutomationTraceGet(XByteBuf& in, AutomationResponse& out);

private:
    // One frame's body (type, 16-bit length, body) in frame; false when it
    // runs past the end, after the two log lines.
    static bool ReadFrame(XByteBuf& in, uint8_t& type, XByteBuf& frame, int header_in_length);
    // Whether the trigger's record, grown by reserve bytes, is at most
    // kMaxRecord long; logged when it is not.
    static bool FitsList(const ZarniTrigger& trigger, size_t reserve);

    ZarniAutomation& automation_;
};
