#pragma once

#include <cstddef>
#include <vector>

#include "AutomationResponse.h"
#include "IAutomationHost.h"

class ZarniCategory;
class XByteBuf;
class ZarniAutomation;

// The app requests that manage categories and their members (53 to 69).
// Each reads its body after the common head, changes the list and the
// store under the automation lock, and writes its answer. A body too short
// for its fields, or a frame longer than what remains, is answered with
// result 1 and changes nothing; so is a store that failed.
//
// Devices are looked up and datapoints set through the host without the
// automation lock.
class CategoryRequests {
public:
    // The longest category record a list answer carries, alone after its
    // count. No add or update makes a longer one, its own or its parent's
    // (answered 5, as a name that cannot be taken): every list would stop
    // at it. Longer ones stored earlier are passed over by the lists as if
    // they did not match.
    static constexpr size_t kMaxRecord = AutomationResponse::kEmptyRoom - 2;

    explicit CategoryRequests(ZarniAutomation& automation) : automation_(automation) {}

    // The enumerator name of a category request type, or null.
    static const char* NameOf(int type);
    void Handle(int type, XByteBuf& in, AutomationResponse& out);

    void ProcessTopicCategoryAdd(XByteBuf& in, AutomationResponse& out);
    void ProcessTopicCategoryDel(XByteBuf& in, AutomationResponse& out);
    void ProcessTopicCategoryGet(XByteBuf& in, AutomationResponse& out);
    void ProcessTopicCategoryUpdate(XByteBuf& in, AutomationResponse& out);
    void ProcessTopicCategoryDeviceAdd(XByteBuf& in, AutomationResponse& out);
    void ProcessTopicCategoryDeviceDel(XByteBuf& in, AutomationResponse& out);
    void ProcessTopicCategoryDeviceGet(XByteBuf& in, AutomationResponse& out);
    void ProcessTopicCategoryDeviceDatapointSet(XByteBuf& in, AutomationResponse& out);

private:
    using DeviceId = IAutomationHost::DeviceId;

    // The members of a category among the given sub-devices, in their order.
    std::vector<DeviceId> Members(unsigned category_id, const std::vector<DeviceId>& devices);
    std::vector<DeviceId> SubDevices();
    void ChangeMembers(XByteBuf& in, AutomationResponse& out, bool add);
    // Whether a record of this length, and the parent's with one child
    // more (none for parent 0), stay within kMaxRecord; logged when not.
    // Caller holds the automation lock.
    bool FitsList(unsigned id, size_t length, unsigned new_parent_id);

    ZarniAutomation& automation_;
};
