#pragma once

// Identifiers that the gateway's receivers agree on: messengers of the
// message centre, the messages posted to them (with their usual delays) and
// the events of the event centre.

enum eZarniMessenger {
    ZARNI_MESSENGER_GATEWAY_CORE = 0x1000,
    // Plus the IPC client's number; numbers start at 10000, clear of the
    // fixed identifiers.
    ZARNI_MESSENGER_IPC_CLIENT_BASE = 0x1001,
    ZARNI_MESSENGER_PTP_MANAGER = 0x1002,
    ZARNI_MESSENGER_IPC_MANAGER = 0x1003,
    ZARNI_MESSENGER_TRIGGER_MANAGER = 0x1004,
    ZARNI_MESSENGER_SEP_MANAGER = 0x1005,
};

enum eZarniMessage {
    ZARNI_MSG_START_CONNECT = 0x10003,
    ZARNI_MSG_PTP_KEEP_ALIVE = 0x10004,
    ZARNI_MSG_IPC_CLIENT_READY = 0x10007,
    ZARNI_MSG_CLOUD_CONNECTING = 0x10008,
    ZARNI_MSG_GATEWAY_ONLINE = 0x10009,
    ZARNI_MSG_CLOUD_CONNECTION_LOST = 0x10010,
    ZARNI_MSG_LOCAL_HANDSHAKE = 0x10011,
    ZARNI_MSG_TRIGGERS_LOADED = 0x10012,
    ZARNI_MSG_START_APP_MODE = 0x10013,
    ZARNI_MSG_PTP_OPERATION_EVENT = 0x10014,
    ZARNI_MSG_ACTIVATION_RETRY = 0x10015,
    ZARNI_MSG_SUBDEVICE_ACTIVATION_RETRY = 0x10016,
    ZARNI_MSG_START_DEVICE_RETRY = 0x10017,
    ZARNI_MSG_GATEWAY_ONLINE_RETRY = 0x10018,
    ZARNI_MSG_SUBDEVICE_ONLINE_RETRY = 0x10019,
    ZARNI_MSG_IPC_CONNECT = 0x10021,
};

// Delays in milliseconds with which the messages above are posted.
enum eZarniMessageDelay {
    ZARNI_DELAY_PTP_KEEP_ALIVE = 300,
    ZARNI_DELAY_IPC_CLIENT_READY = 100,
    ZARNI_DELAY_CLOUD_CONNECTING = 200,
    ZARNI_DELAY_GATEWAY_ONLINE = 500,
    ZARNI_DELAY_CLOUD_CONNECTION_LOST = 200,
    ZARNI_DELAY_LOCAL_HANDSHAKE = 100,
    ZARNI_DELAY_ACTIVATION_RETRY = 30000,
    ZARNI_DELAY_START_DEVICE_RETRY = 1000,
    ZARNI_DELAY_ONLINE_RETRY = 5000,
};

enum eZarniEvent {
    // p1 product id, p2 template JSON text, p3 MAC (hex) of the querying device
    ZARNI_EVENT_PRODUCT_DATAPOINTS = 1,
    // p1 sub-device (null for the gateway), p2 changed datapoint indexes,
    // p3 the gateway core for its own update
    ZARNI_EVENT_DATAPOINTS_UPDATED = 2,
    // p1 MAC (hex), p2 16-bit request message id, p3 result text
    ZARNI_EVENT_FIRMWARE_CHECK = 3,
    // p1 MAC (hex), p2 16-bit request message id, p3 start date text
    ZARNI_EVENT_FIRMWARE_REPORT = 4,
    // p1 MAC (hex), p2 and p3 as the product manager gives them
    ZARNI_EVENT_DEVICE_NAME_UPDATE = 5,
    ZARNI_EVENT_SCENE_TOKEN = 6,
};
