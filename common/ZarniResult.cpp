/*
 * Gives each result code a text that names all of its meanings, found by a linear walk over one
 * table. Enum names that share a value cannot each have a row, so each number appears once,
 * written as a raw number where it has several names.
 */
#include "ZarniResult.h"

namespace {

// One row: a result value and its text, which points at a string literal and so stays valid for
// the whole program.
struct ResultText {
    int code;
    const char* text;
};

// One line per value; a value with several meanings names them all.
constexpr ResultText kTexts[] = {
    {ZARNI_OK, "success"},
    {-100, "not handled / refused / no device interface / no device id in topic"},
    {-101, "bad argument / unsafe header"},
    {ZARNI_ERR_CONNECT_REFUSED, "connect refused"},
    {ZARNI_ERR_DISCONNECT_REFUSED, "disconnect refused"},
    {ZARNI_ERR_DISCONNECT_TIMEOUT, "disconnect timed out"},
    {ZARNI_ERR_NOT_SUPPORTED, "not supported"},
    {ZARNI_ERR_NO_CLIENT, "no such client"},
    {ZARNI_ERR_NOT_CONNECTED, "not connected"},
    {ZARNI_ERR_SUBSCRIBE_REFUSED, "subscribe refused"},
    {ZARNI_ERR_PUBLISH_REFUSED, "publish refused"},
    {ZARNI_ERR_NO_DEVICE_ID, "no device id"},
    {ZARNI_ERR_NOT_AN_APP, "not an app client"},
    {ZARNI_ERR_NOT_A_DEVICE, "not a device client"},
    {-113, "no gateway core / gateway info missing"},
    {ZARNI_ERR_EMPTY_BLOCK, "nothing to send"},
    {ZARNI_ERR_CLOUD_NOT_CONNECTED, "cloud not connected"},
    {ZARNI_ERR_SEND_FAILED, "send failed"},
    {ZARNI_ERR_NO_PAIRING_DEVICE, "no such paired device"},
    {ZARNI_ERR_TOPIC_NOT_SUBSCRIBED, "topic not subscribed"},
    {ZARNI_ERR_TOPIC_NOT_REGISTERED, "topic not registered"},
    {ZARNI_ERR_NO_PAIRING_ID, "no such pairing id"},
    {ZARNI_ERR_SESSION_EXISTS, "session exists"},
    {-126, "no session / no local app"},
    {ZARNI_ERR_CONNECTION_EXISTS, "connection exists"},
    {ZARNI_ERR_TOPIC_TYPE_UNKNOWN, "unknown topic type"},
    {ZARNI_ERR_PAYLOAD_TOO_LARGE, "payload too large"},
    {-131, "database not open / storage unusable"},
    {ZARNI_ERR_DB_STATEMENT, "database statement failed"},
    {ZARNI_ERR_DB_CANNOT_OPEN, "database cannot be opened"},
    {ZARNI_ERR_BUFFER_TOO_SMALL, "buffer too small"},
    {-136, "record exists / messenger exists"},
    {-137, "null message / type mismatch / invalid product id"},
    {ZARNI_ERR_PTP_NOT_READY, "plug-in manager not ready"},
    {ZARNI_ERR_UNSUPPORTED_METHOD, "unsupported method"},
    {ZARNI_ERR_STOPPING, "stopping"},
    {ZARNI_ERR_NO_SUCH_DATAPOINT, "no such datapoint"},
    {ZARNI_ERR_NO_IPC_MANAGER, "no IPC manager"},
    {ZARNI_ERR_NO_DEVICE_IN_CATEGORY, "no device in category"},
    {ZARNI_ERR_DATA_TYPE_INVALID, "datapoint type invalid"},
    {-146, "malformed input / queue full"},
    {-147, "too large / topic too long"},
    {ZARNI_ERR_FORMAT_NOT_SUPPORTED, "format not supported"},
    {ZARNI_ERR_DECODE_FAILED, "decode failed"},
    {ZARNI_ERR_ENCODE_FAILED, "encode failed"},
    {ZARNI_ERR_MESSENGER_MISSING, "messenger missing"},
};

}  // namespace

// Returns the first row whose code matches, so a value listed twice would only ever show its first
// text. The table is small enough that a linear walk is cheap.
const char* ZarniResultText(int code)
{
    for (const ResultText& entry : kTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    // Any value not in the table lands here, such as -1 or -115, which no name uses; callers get a
    // literal, never null.
    return "unknown result";
}
