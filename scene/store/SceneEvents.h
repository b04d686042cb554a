#pragma once

// The scene engine's own identifiers: its messenger and the messages posted
// to it, and the events of its event centre.

enum eSepMessenger {
    SEP_MESSENGER_CONTROLLER = 124,
};

enum eSepMessage {
    SEP_MSG_RECONNECT = 0x30001,
    SEP_MSG_CONNECT = 0x30003,
    SEP_MSG_CHECK_CONNECTION = 0x30007,
    SEP_MSG_CONFIG_GET = 0x30019,
};

enum eSepEvent {
    // p1 scene id (std::string*), p2 the scene's compact JSON text (std::string*)
    E_EVENT_GOT_PRODUCT_SCENE_INFO = 1,
};
