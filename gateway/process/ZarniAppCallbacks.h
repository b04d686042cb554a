#pragma once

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
