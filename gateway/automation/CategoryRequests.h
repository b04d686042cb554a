#pragma once

#include <vector>

#include "IAutomationHost.h"

class AutomationResponse;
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

    ZarniAutomation& automation_;
};
