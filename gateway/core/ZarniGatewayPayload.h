#pragma once

// Payload types of the gateway's requests, answers and events, and the
// names the gateway logs them by. Stateless: safe from any thread.
enum eGWPayloadType {
    E_GW_PAYLOAD_DEVICE_SEARCH = 18,
    E_GW_PAYLOAD_DEVICE_PAIR = 20,
    E_GW_PAYLOAD_DEVICE_HANDSHAKE = 22,
    E_GW_PAYLOAD_DEVICE_UNPAIR = 24,
    E_GW_PAYLOAD_ATTRIBUTE_GET = 26,
    E_GW_PAYLOAD_ATTRIBUTE_SET = 28,
    E_GW_PAYLOAD_DEVICE_EVENT = 32,
    E_GW_PAYLOAD_DEVICES_GET = 33,
    E_GW_PLAYLOAD_DEVICE_TICKET_GET = 35,
    E_GW_PAYLOAD_SUBDEVICE_OPERATION_RESULT = 38,
    E_GW_PAYLOAD_TAG_ADD = 73,
    E_GW_PAYLOAD_TAG_DEL = 75,
    E_GW_PAYLOAD_TAG_GET = 77,
    E_GW_PAYLOAD_TAG_DATAPOINT_SET = 79,
    E_GW_PAYLOAD_TRANSPARENT_TOAPP = 102,
    E_GW_PAYLOAD_TRANSPARENT_TOAPP_RESULT = 103,
    E_GW_PAYLOAD_TRANSPARENT_TOGW = 104,
    E_GW_PAYLOAD_TRANSPARENT_TOGW_RESULT = 105,
};

class ZarniGatewayPayload {
public:
    // The enumerator name of a request type; null for a type that is not a
    // request of the subdevice or module topic.
    static const char* RequestName(int type);
    // Requests of the subdevice topic (18 to 35).
    static bool IsSubDeviceRequest(int type);
    static bool IsTagRequest(int type);
};
