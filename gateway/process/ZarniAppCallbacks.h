#pragma once

#include <cstdint>

// The seven application callbacks of the gateway, each called with the
// application's user-data pointer as its last argument. A slot stores a
// generic function pointer; it is called through the type of its slot.
enum ZarniAppCallbackSlot {
    ZARNI_CALLBACK_START = 0,
    ZARNI_CALLBACK_END = 1,
    ZARNI_CALLBACK_GATEWAY_DATAPOINT = 2,
    ZARNI_CALLBACK_SUBDEVICE_DATAPOINT = 3,
    ZARNI_CALLBACK_OPT_EVENT = 4,
    ZARNI_CALLBACK_SUBDEVICE_SYNC_NOPUSH = 5,
    ZARNI_CALLBACK_GATEWAY_EVENT = 6,
    ZARNI_CALLBACK_COUNT = 7,
};

typedef void (*ZarniAppCallback)(void);

typedef void (*ZarniOnGatewayStart)(void* user_data);
typedef void (*ZarniOnGatewayEnd)(void* user_data);
typedef void (*ZarniOnGatewayOptEvent)(int kind, void* user_data);

// A datapoint as the application sees it (callback slots 2 and 3).
struct _tagZarniExport_DataPoint {
    int32_t index;
    int32_t type;
    const void* value;
    int32_t length;
};

// A sub-device as the application sees it (callback slot 3): the MAC as
// upper-case hexadecimal with a blank between bytes.
struct ZarniExport_Device {
    int32_t value;
    char mac[64];
    char product_id[33];
};

typedef void (*ZarniOnGatewayDataPoint)(const _tagZarniExport_DataPoint* point, void* user_data);
typedef void (*ZarniOnSubDeviceDataPoint)(const ZarniExport_Device* device, const _tagZarniExport_DataPoint* point,
                                          void* user_data);
// Null product and MAC ask about every sub-device.
typedef void (*ZarniOnSubDeviceSyncNoPush)(const char* product_id, const char* mac, void* user_data);
typedef void (*ZarniOnGatewayEvent)(int code, const char* text, void* user_data);
