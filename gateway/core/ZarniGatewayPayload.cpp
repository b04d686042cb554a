/*
 * Looks up gateway payload types in a static table of request types. The table gives each type its
 * enumerator name for logs and says whether it is a request of the subdevice topic. Find scans the
 * table in order and returns the first entry with a matching type, or null. RequestName and
 * IsSubDeviceRequest both go through it, so a type missing from the table has no name and is not a
 * sub-device request. IsTagRequest does not use the table and compares against the four tag
 * enumerators directly.
 */
#include "ZarniGatewayPayload.h"

namespace {

struct Named {
    int type;
    const char* name;
    bool subdevice;
};

// Enum types that are not requests, such as E_GW_PAYLOAD_DEVICE_EVENT and
// E_GW_PAYLOAD_TRANSPARENT_TOAPP, have no entry, so RequestName gives null for them.
constexpr Named kRequests[] = {
    {18, "E_GW_PAYLOAD_DEVICE_SEARCH", true},
    {20, "E_GW_PAYLOAD_DEVICE_PAIR", true},
    {22, "E_GW_PAYLOAD_DEVICE_HANDSHAKE", true},
    {24, "E_GW_PAYLOAD_DEVICE_UNPAIR", true},
    {26, "E_GW_PAYLOAD_ATTRIBUTE_GET", true},
    {28, "E_GW_PAYLOAD_ATTRIBUTE_SET", true},
    {33, "E_GW_PAYLOAD_DEVICES_GET", true},
    {35, "E_GW_PLAYLOAD_DEVICE_TICKET_GET", true},
    {53, "E_GW_PAYLOAD_CATEGORY_ADD", false},
    {55, "E_GW_PAYLOAD_CATEGORY_DEL", false},
    {57, "E_GW_PAYLOAD_CATEGORY_GET", false},
    {59, "E_GW_PAYLOAD_CATEGORY_UPDATE", false},
    {63, "E_GW_PAYLOAD_CATEGORY_DEVICE_ADD", false},
    {65, "E_GW_PAYLOAD_CATEGORY_DEVICE_DEL", false},
    {67, "E_GW_PAYLOAD_CATEGORY_DEVICE_GET", false},
    {69, "E_GW_PAYLOAD_CATEGORY_DEVICE_DATAPOINT_SET", false},
    {73, "E_GW_PAYLOAD_TAG_ADD", false},
    {75, "E_GW_PAYLOAD_TAG_DEL", false},
    {77, "E_GW_PAYLOAD_TAG_GET", false},
    {79, "E_GW_PAYLOAD_TAG_DATAPOINT_SET", false},
    {83, "E_GW_PAYLOAD_TRIGGER_ADD", false},
    {85, "E_GW_PAYLOAD_TRIGGER_DEL", false},
    {87, "E_GW_PAYLOAD_TRIGGER_UPDATE", false},
    {89, "E_GW_PAYLOAD_TRIGGER_GET", false},
    {91, "E_GW_PAYLOAD_TRIGGER_EXECUTE", false},
    {93, "E_GW_PAYLOAD_TRIGGER_ADD_AND_AUTO_LINK", false},
    {95, "E_GW_PAYLOAD_TRIGGER_BATCH_DEL", false},
    {97, "E_GW_PAYLOAD_TRIGGER_BATCH_UPDATE", false},
    {103, "E_GW_PAYLOAD_TRANSPARENT_TOAPP_RESULT", false},
    {104, "E_GW_PAYLOAD_TRANSPARENT_TOGW", false},
};

const Named* Find(int type)
{
    for (const Named& named : kRequests) {
        if (named.type == type) {
            return &named;
        }
    }
    return nullptr;
}

} // namespace

const char* ZarniGatewayPayload::RequestName(int type)
{
    const Named* named = Find(type);
    return named ? named->name : nullptr;
}

bool ZarniGatewayPayload::IsSubDeviceRequest(int type)
{
    const Named* named = Find(type);
    return named && named->subdevice;
}

bool ZarniGatewayPayload::IsTagRequest(int type)
{
    return type == E_GW_PAYLOAD_TAG_ADD || type == E_GW_PAYLOAD_TAG_DEL || type == E_GW_PAYLOAD_TAG_GET ||
           type == E_GW_PAYLOAD_TAG_DATAPOINT_SET;
}
