"""Topic names of the local protocol, their types, keys and agreed ids."""

import re
from typing import Optional, Tuple

PLAIN = "plain"
PAIRING_KEY = "pairing"
SIGNATURE_KEY = "signature"
SESSION_KEY = "session"

INFO_GET = 1
INFO_GET_RESULT = 2
PAIRING_HANDSHAKE = 3
PAIRING_HANDSHAKE_RESULT = 4
PAIRING = 5
PAIRING_RESULT = 6
DISCONNECT = 7
SESSION_HANDSHAKE = 8
SESSION_HANDSHAKE_RESULT = 9
RESET = 10
DATAPOINT_SYNC = 11
DATAPOINT_SET = 12
DATAPOINT_SET_RESULT = 13
DATAPOINT_GET = 14
DATAPOINT_GET_RESULT = 15
TICKET_GET = 16
TICKET_GET_RESULT = 17
PROBE = 102
PROBE_RESULT = 103
OTHER = 200

# Topic type -> (template, sent by the app?, key).
DEVICE_TOPICS = {
    INFO_GET: ("$zarni/device/{client_id}/info/get", True, PLAIN),
    INFO_GET_RESULT: ("$zarni/device/{client_id}/info/get/result", False, PLAIN),
    PAIRING_HANDSHAKE: ("$zarni/device/{client_id}/pairing/handshake", True, PLAIN),
    PAIRING_HANDSHAKE_RESULT: ("$zarni/device/{client_id}/pairing/handshake/result", False, PLAIN),
    PAIRING: ("$zarni/device/{pairing_session_id}/pairing", True, PAIRING_KEY),
    PAIRING_RESULT: ("$zarni/device/{pairing_session_id}/pairing/result", False, PAIRING_KEY),
    DISCONNECT: ("$zarni/device/{client_id}/disconnect", True, PLAIN),
    SESSION_HANDSHAKE: ("$zarni/device/{client_id}/session/handshake", True, PLAIN),
    SESSION_HANDSHAKE_RESULT: ("$zarni/device/{client_id}/session/handshake/result", False, SIGNATURE_KEY),
    RESET: ("$zarni/device/{session_id}/reset", True, SESSION_KEY),
    DATAPOINT_SYNC: ("$zarni/device/{session_id}/datapoint/sync", False, SESSION_KEY),
    DATAPOINT_SET: ("$zarni/device/{session_id}/datapoint/set", True, SESSION_KEY),
    DATAPOINT_SET_RESULT: ("$zarni/device/{session_id}/datapoint/set/result", False, SESSION_KEY),
    DATAPOINT_GET: ("$zarni/device/{session_id}/datapoint/get", True, SESSION_KEY),
    DATAPOINT_GET_RESULT: ("$zarni/device/{session_id}/datapoint/get/result", False, SESSION_KEY),
    TICKET_GET: ("$zarni/device/{session_id}/ticket/get", True, SESSION_KEY),
    TICKET_GET_RESULT: ("$zarni/device/{session_id}/ticket/get/result", False, SESSION_KEY),
    PROBE: ("$zarni/device/{session_id}/probe", True, SESSION_KEY),
    PROBE_RESULT: ("$zarni/device/{session_id}/probe/result", False, SESSION_KEY),
}

# Handshake topics of an app of protocol version 6: 64535 minus the type,
# agreed in advance, never subscribed or registered over the air.
FIXED_ID_BASE = 64535
FIXED_TYPES = (PAIRING_HANDSHAKE, PAIRING_HANDSHAKE_RESULT, PAIRING, PAIRING_RESULT, DISCONNECT,
               SESSION_HANDSHAKE, SESSION_HANDSHAKE_RESULT)


def fixed_id(topic_type: int) -> int:
    return FIXED_ID_BASE - topic_type


# Session topics of a version-6 app: offset from the first device topic id.
DEVICE_RANGE_OFFSETS = {
    RESET: 1, DATAPOINT_SYNC: 2, DATAPOINT_SET: 3, DATAPOINT_GET: 4, TICKET_GET: 5,
    DATAPOINT_SET_RESULT: 7, DATAPOINT_GET_RESULT: 8, TICKET_GET_RESULT: 9, PROBE: 10, PROBE_RESULT: 11,
}
DEVICE_RANGE_SIZE = 12
# A sub-device session's topics by offset from the first id named in its
# handshake (no probe topics).
SUBDEVICE_RANGE_OFFSETS = {
    RESET: 1, DATAPOINT_SYNC: 2, DATAPOINT_SET: 3, DATAPOINT_GET: 4, TICKET_GET: 5,
    DATAPOINT_SET_RESULT: 7, DATAPOINT_GET_RESULT: 8, TICKET_GET_RESULT: 9,
}
SUBDEVICE_RANGE_SIZE = 12

# Gateway topics; "{sessionId/deviceId}" is the app's session id in hex.
GW_SUBDEVICE = 1001
GW_MODULE = 1002
GW_RESULT = 1003
GW_EVENT = 1004
GW_SUBDEVICE_OPERATION = 1005
GW_SUBDEVICE_OPERATION_RESULT = 1006
GW_SUBDEVICE_SYNC = 1007
GATEWAY_TOPICS = {
    GW_SUBDEVICE: ("$zarni/gateway/{sessionId/deviceId}/subdevice", True),
    GW_MODULE: ("$zarni/gateway/{sessionId/deviceId}/module", True),
    GW_RESULT: ("$zarni/gateway/session/{sessionId/deviceId}/result", False),
    GW_EVENT: ("$zarni/gateway/{sessionId/deviceId}/event", False),
    GW_SUBDEVICE_OPERATION: ("$zarni/gateway/{sessionId/deviceId}/subdevice/operation", True),
    GW_SUBDEVICE_OPERATION_RESULT: ("$zarni/gateway/{sessionId/deviceId}/subdevice/operation/result", False),
    GW_SUBDEVICE_SYNC: ("$zarni/gateway/{sessionId/deviceId}/subdevice/sync", False),
}
GATEWAY_RANGE_OFFSETS = {
    GW_MODULE: 0, GW_RESULT: 1, GW_EVENT: 2, GW_SUBDEVICE: 3, GW_SUBDEVICE_OPERATION: 4,
    GW_SUBDEVICE_OPERATION_RESULT: 5, GW_SUBDEVICE_SYNC: 6,
}
GATEWAY_RANGE_SIZE = 7

ID_TEXT = re.compile(r"^[0-9a-f]{16}$")


def device_topic(topic_type: int, ident: str) -> str:
    template = DEVICE_TOPICS[topic_type][0]
    return re.sub(r"\{[a-z_]+\}", ident, template)


def gateway_topic(topic_type: int, session_hex: str) -> str:
    return GATEWAY_TOPICS[topic_type][0].replace("{sessionId/deviceId}", session_hex)


def _split(template: str) -> Tuple[str, str]:
    return template[:template.index("{")], template[template.index("}") + 1:]


def classify(topic: str) -> Tuple[int, Optional[str]]:
    """(type, the identifier in its slot) of a device or gateway topic; the
    identifier must be exactly 16 lowercase hex characters, as this side
    writes them. Anything else is (OTHER, None)."""
    for table in (DEVICE_TOPICS, GATEWAY_TOPICS):
        for topic_type, entry in table.items():
            prefix, suffix = _split(entry[0])
            if not topic.startswith(prefix) or not topic.endswith(suffix):
                continue
            ident = topic[len(prefix):len(topic) - len(suffix)]
            if ID_TEXT.match(ident):
                return topic_type, ident
    return OTHER, None


def key_kind(topic_type: int) -> str:
    if topic_type in DEVICE_TOPICS:
        return DEVICE_TOPICS[topic_type][2]
    return SESSION_KEY
