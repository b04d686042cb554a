#pragma once

// The result codes of qhb and rilo, each defined here once: 0 for success, a
// negative code for a failure. Every module returns these values and the
// peers (the core API's callers, the supervisor, the tests) compare against
// them, so a value never changes meaning once it ships.
//
// Some values were given two meanings by the modules that first used them
// (-146 is a malformed body to the datapoint model and a full queue to the
// MQTT client). The value stays, each meaning has its own name, and
// ZarniResultText names every meaning of the value, so a log line is never
// misread.
enum ZarniResult : int {
    ZARNI_OK = 0,

    // -100: the request found nothing to act on.
    ZARNI_ERR_NOT_HANDLED = -100,
    ZARNI_ERR_REFUSED = -100,
    ZARNI_ERR_NO_DEVICE_INTERFACE = -100,
    ZARNI_ERR_TOPIC_WITHOUT_DEVICE_ID = -100,

    ZARNI_ERR_BAD_ARGUMENT = -101,
    // A header that would split the HTTP request (line breaks in it).
    ZARNI_ERR_UNSAFE_HEADER = -101,
    ZARNI_ERR_CONNECT_REFUSED = -102,
    ZARNI_ERR_DISCONNECT_REFUSED = -103,
    ZARNI_ERR_DISCONNECT_TIMEOUT = -104,
    ZARNI_ERR_NOT_SUPPORTED = -105,
    ZARNI_ERR_NO_CLIENT = -106,
    ZARNI_ERR_NOT_CONNECTED = -107,
    ZARNI_ERR_SUBSCRIBE_REFUSED = -108,
    ZARNI_ERR_PUBLISH_REFUSED = -109,
    ZARNI_ERR_NO_DEVICE_ID = -110,
    // An app operation asked of a device client.
    ZARNI_ERR_NOT_AN_APP = -111,
    // A device operation asked of an app client.
    ZARNI_ERR_NOT_A_DEVICE = -112,

    // -113: the gateway itself is missing or has no identity yet.
    ZARNI_ERR_NO_CORE = -113,
    ZARNI_ERR_GATEWAY_INFO = -113,

    // Nothing left to send once the unusable entries were dropped.
    ZARNI_ERR_EMPTY_BLOCK = -114,
    // The cloud link is not online.
    ZARNI_ERR_CLOUD_NOT_CONNECTED = -116,

    // Local network: a datagram could not be sent; no such paired or
    // connected device; a topic not subscribed or not registered; an
    // unknown pairing id; a session already open; a connection already
    // there.
    ZARNI_ERR_SEND_FAILED = -117,
    ZARNI_ERR_NO_PAIRING_DEVICE = -118,
    ZARNI_ERR_TOPIC_NOT_SUBSCRIBED = -119,
    ZARNI_ERR_TOPIC_NOT_REGISTERED = -120,
    ZARNI_ERR_NO_PAIRING_ID = -122,
    ZARNI_ERR_SESSION_EXISTS = -125,
    ZARNI_ERR_CONNECTION_EXISTS = -127,

    // -126: no local app session to reach.
    ZARNI_ERR_NO_SESSION = -126,
    ZARNI_ERR_NO_LOCAL_APP = -126,

    ZARNI_ERR_TOPIC_TYPE_UNKNOWN = -128,
    ZARNI_ERR_PAYLOAD_TOO_LARGE = -130,

    // -131: a database that is not open; at start, storage that cannot be
    // written, which a restart cannot mend.
    ZARNI_ERR_DB_NOT_OPEN = -131,
    ZARNI_ERR_STORAGE_UNUSABLE = -131,
    ZARNI_ERR_DB_STATEMENT = -132,
    ZARNI_ERR_DB_CANNOT_OPEN = -133,
    ZARNI_ERR_BUFFER_TOO_SMALL = -134,

    // -136: the thing to add is there already.
    ZARNI_ERR_RECORD_EXISTS = -136,
    ZARNI_ERR_DUPLICATE_MESSENGER = -136,

    // -137: a value of the wrong kind.
    ZARNI_ERR_NULL_MESSAGE = -137,
    ZARNI_ERR_TYPE_MISMATCH = -137,
    ZARNI_ERR_INVALID_PRODUCT_ID = -137,

    // The plug-in manager is not running.
    ZARNI_ERR_PTP_NOT_READY = -138,
    ZARNI_ERR_UNSUPPORTED_METHOD = -139,
    ZARNI_ERR_STOPPING = -140,
    ZARNI_ERR_NO_SUCH_DATAPOINT = -141,
    ZARNI_ERR_NO_IPC_MANAGER = -142,
    ZARNI_ERR_NO_DEVICE_IN_CATEGORY = -143,
    // A datapoint set whose entry types do not fit the device's template.
    ZARNI_ERR_DATA_TYPE_INVALID = -145,

    // -146: bytes, text or JSON that are short, run past their end or
    // contradict what they are meant for; to the MQTT client, a queued
    // message that could not be kept.
    ZARNI_ERR_MALFORMED = -146,
    ZARNI_ERR_QUEUE_FULL = -146,

    // -147: a value, set or block above its limit; to the MQTT client, a
    // topic longer than a queue slot holds.
    ZARNI_ERR_TOO_LARGE = -147,
    ZARNI_ERR_TOPIC_TOO_LONG = -147,

    // Datapoints announced in a form other than V2 entries.
    ZARNI_ERR_FORMAT_NOT_SUPPORTED = -148,

    // MQTT-SN: a datagram that is no such message; a message that cannot
    // be encoded.
    ZARNI_ERR_DECODE_FAILED = -201,
    ZARNI_ERR_ENCODE_FAILED = -202,

    // A posted message whose messenger is gone.
    ZARNI_ERR_MESSENGER_MISSING = -401,
};

// A short text for a result code, naming every meaning the value has:
// "success", "bad argument", "malformed input / queue full". Codes of no
// module here (the libraries' own, -1) give "unknown result".
const char* ZarniResultText(int code);
