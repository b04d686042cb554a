"""Requests an app sends on the gateway topics, and the answers and events it
gets back: the envelope (payload type, length, payload), the requests on the
subdevice and module topics, sub-device operations, transparent messages, and
the cloud relay's outer frame ("$q"/"$r" requests, "$s" answers, "$v"
events). Parsers are strict: a field that runs past the payload, a length
that disagrees with what follows, or bytes left over raise `BadPayload`."""

import json
import re
from typing import Iterable, List, Optional, Sequence, Tuple

from . import payloads
from .payloads import BadPayload
from .wire import Reader, lv8, lv16, u8, u16, u32

# -- payload types and the names the gateway logs them by

DEVICE_SEARCH = 18
DEVICE_PAIR = 20
DEVICE_HANDSHAKE = 22
DEVICE_UNPAIR = 24
ATTRIBUTE_GET = 26
ATTRIBUTE_SET = 28
DEVICE_EVENT = 32
DEVICES_GET = 33
DEVICE_TICKET_GET = 35
SUBDEVICE_OPERATION = 37
SUBDEVICE_OPERATION_RESULT = 38
TRANSPARENT_TOAPP = 102
TRANSPARENT_TOAPP_RESULT = 103
TRANSPARENT_TOGW = 104
TRANSPARENT_TOGW_RESULT = 105

REQUEST_NAMES = {
    18: "E_GW_PAYLOAD_DEVICE_SEARCH", 20: "E_GW_PAYLOAD_DEVICE_PAIR", 22: "E_GW_PAYLOAD_DEVICE_HANDSHAKE",
    24: "E_GW_PAYLOAD_DEVICE_UNPAIR", 26: "E_GW_PAYLOAD_ATTRIBUTE_GET", 28: "E_GW_PAYLOAD_ATTRIBUTE_SET",
    33: "E_GW_PAYLOAD_DEVICES_GET", 35: "E_GW_PLAYLOAD_DEVICE_TICKET_GET",
    53: "E_GW_PAYLOAD_CATEGORY_ADD", 55: "E_GW_PAYLOAD_CATEGORY_DEL", 57: "E_GW_PAYLOAD_CATEGORY_GET",
    59: "E_GW_PAYLOAD_CATEGORY_UPDATE", 63: "E_GW_PAYLOAD_CATEGORY_DEVICE_ADD",
    65: "E_GW_PAYLOAD_CATEGORY_DEVICE_DEL", 67: "E_GW_PAYLOAD_CATEGORY_DEVICE_GET",
    69: "E_GW_PAYLOAD_CATEGORY_DEVICE_DATAPOINT_SET",
    73: "E_GW_PAYLOAD_TAG_ADD", 75: "E_GW_PAYLOAD_TAG_DEL", 77: "E_GW_PAYLOAD_TAG_GET",
    79: "E_GW_PAYLOAD_TAG_DATAPOINT_SET",
    83: "E_GW_PAYLOAD_TRIGGER_ADD", 85: "E_GW_PAYLOAD_TRIGGER_DEL", 87: "E_GW_PAYLOAD_TRIGGER_UPDATE",
    89: "E_GW_PAYLOAD_TRIGGER_GET", 91: "E_GW_PAYLOAD_TRIGGER_EXECUTE",
    93: "E_GW_PAYLOAD_TRIGGER_ADD_AND_AUTO_LINK", 95: "E_GW_PAYLOAD_TRIGGER_BATCH_DEL",
    97: "E_GW_PAYLOAD_TRIGGER_BATCH_UPDATE",
    103: "E_GW_PAYLOAD_TRANSPARENT_TOAPP_RESULT", 104: "E_GW_PAYLOAD_TRANSPARENT_TOGW",
}
# Requests on the subdevice topic; every other request goes on the module topic.
SUBDEVICE_REQUESTS = (18, 20, 22, 24, 26, 28, 33, 35)
# Tag requests get no answer.
UNANSWERED = (73, 75, 77, 79, 103)
ORIGINATED = {32: "device event", 38: "sub-device session answer", 102: "transparent message to the app"}


def answer_type(request_type: int) -> Optional[int]:
    if request_type in UNANSWERED or request_type not in REQUEST_NAMES:
        return None
    return request_type + 1


def name_of(payload_type: int) -> str:
    """The gateway's log name of a request, "answer to" it for an answer."""
    if payload_type in REQUEST_NAMES:
        return REQUEST_NAMES[payload_type]
    if payload_type in ORIGINATED:
        return ORIGINATED[payload_type]
    if payload_type - 1 in REQUEST_NAMES and answer_type(payload_type - 1) == payload_type:
        return "answer to " + REQUEST_NAMES[payload_type - 1]
    return "unknown payload type %d" % payload_type


def _reader(raw: bytes, what: str) -> Reader:
    return Reader(raw, what, BadPayload)


# -- envelope

def envelope(payload_type: int, payload: bytes, length: Optional[int] = None) -> bytes:
    """`length` overrides the length field, for hostile frames."""
    payload = bytes(payload)
    if len(payload) > 0xFFFF:
        raise ValueError("a payload is at most 65535 bytes")
    return u16(payload_type) + u16(len(payload) if length is None else length) + payload


def open_envelope(raw: bytes, what: str = "envelope") -> Tuple[int, bytes]:
    """(payload type, payload) of an envelope whose length counts exactly the
    bytes after it; an empty payload is refused, as the gateway refuses it."""
    return payloads.unframe(raw, what)


# -- request builders

def head(msg_id: int, seq: int) -> bytes:
    return u32(msg_id & 0xFFFFFFFF) + u16(seq & 0xFFFF)


def device_reference(mac, product_id: str) -> bytes:
    """MAC length and bytes (hex text or bytes), product id length and text."""
    raw = bytes.fromhex(mac) if isinstance(mac, str) else bytes(mac)
    return lv8(raw) + lv8(product_id)


SEARCH_FLAG, SEARCH_WINDOW, SEARCH_TEXT, SEARCH_QUERY = 1, 2, 3, 255
FLAG_START_AND_LIST, FLAG_LIST, FLAG_START, FLAG_STOP, FLAG_STOP_AND_LIST = 0, 1, 2, 3, 4


def search_item(tag: int, value: bytes) -> bytes:
    return u8(tag) + u16(len(value)) + bytes(value)


def search_query(limit: Optional[int] = None, offset: Optional[int] = None, flag: Optional[int] = None,
                 include: Sequence[str] = (), exclude: Sequence[str] = ()) -> bytes:
    """The JSON of a query item: "lim", "oft", "f", "par"."dpid", "not"."dpid"."""
    query = {}
    if limit is not None:
        query["lim"] = int(limit)
    if offset is not None:
        query["oft"] = int(offset)
    if flag is not None:
        query["f"] = int(flag)
    if include:
        query["par"] = {"dpid": list(include)}
    if exclude:
        query["not"] = {"dpid": list(exclude)}
    return json.dumps(query, separators=(",", ":")).encode("utf-8")


def device_search(msg_id: int, seq: int, flag: Optional[int] = None, offset: Optional[int] = None,
                  limit: Optional[int] = None, text: Optional[str] = None, query: Optional[bytes] = None,
                  extra_items: Iterable[bytes] = ()) -> bytes:
    """Items in the order flag, window (offset and limit), plug-in text, query."""
    out = head(msg_id, seq)
    if flag is not None:
        out += search_item(SEARCH_FLAG, u8(flag))
    if offset is not None or limit is not None:
        out += search_item(SEARCH_WINDOW, u16(offset or 0) + u16(limit or 0))
    if text is not None:
        out += search_item(SEARCH_TEXT, lv16(text))
    if query is not None:
        out += search_item(SEARCH_QUERY, lv16(query))
    return out + b"".join(extra_items)


def device_pair(msg_id: int, seq: int, mac, product_id: str) -> bytes:
    return head(msg_id, seq) + device_reference(mac, product_id)


def topic_range(first: int, count: int) -> bytes:
    """Frame type 1, length 4, first topic id, number of ids."""
    return u8(1) + u16(4) + u16(first) + u16(count)


def device_handshake(msg_id: int, seq: int, mac, product_id: str,
                     topic_ids: Optional[Tuple[int, int]] = None) -> bytes:
    out = head(msg_id, seq) + device_reference(mac, product_id)
    return out + (topic_range(*topic_ids) if topic_ids is not None else b"")


def device_unpair(msg_id: int, seq: int, mac, product_id: str) -> bytes:
    return head(msg_id, seq) + device_reference(mac, product_id)


ATTRIBUTE_NAME = 1


def attribute_get(msg_id: int, seq: int, attribute: int, mac, product_id: str) -> bytes:
    return head(msg_id, seq) + u8(attribute) + device_reference(mac, product_id)


def attribute_set(msg_id: int, seq: int, mac, product_id: str,
                  items: Sequence[Tuple[int, Optional[str]]]) -> bytes:
    """items: (attribute id, value); only id 1 (the name) carries a value."""
    out = head(msg_id, seq) + device_reference(mac, product_id) + u8(len(items))
    for attribute, value in items:
        out += u8(attribute)
        if attribute == ATTRIBUTE_NAME:
            out += lv16(value or "")
    return out


def devices_get(msg_id: int, seq: int) -> bytes:
    return head(msg_id, seq)


def ticket_item(mac, product_id: str, frame_type: int = 1, length: Optional[int] = None) -> bytes:
    reference = device_reference(mac, product_id)
    return u8(frame_type) + u16(len(reference) if length is None else length) + reference


def device_ticket_get(msg_id: int, seq: int, devices: Sequence[Tuple[object, str]],
                      items: Optional[Sequence[bytes]] = None) -> bytes:
    """One byte the gateway does not look at, the item count, the items."""
    items = [ticket_item(mac, pid) for mac, pid in devices] if items is None else list(items)
    return head(msg_id, seq) + u8(0) + u8(len(items)) + b"".join(items)


def transparent_to_gateway(msg_id: int, seq: int, msg_type: int, text) -> bytes:
    return head(msg_id, seq) + u8(msg_type) + lv16(text)


def transparent_to_app_result(msg_id: int, seq: int, result: int) -> bytes:
    return head(msg_id, seq) + u8(result)


# Category and trigger requests (53 to 98) are built by their own module and
# sent with `App.gateway_request` on the module topic; their answers are kept
# as hex until their parsers join PARSERS below.


def subdevice_operation(session_id: bytes, packet_type: int, packet: bytes, payload_length: Optional[int] = None,
                        packet_length: Optional[int] = None) -> bytes:
    """Payload of the subdevice/operation topic: session id length and bytes,
    packet payload length (packet + 4), the local topic type, packet length,
    packet. The two lengths can be overridden, for hostile frames."""
    session_id, packet = bytes(session_id), bytes(packet)
    payload_length = len(packet) + 4 if payload_length is None else payload_length
    packet_length = len(packet) if packet_length is None else packet_length
    return lv8(session_id) + u16(payload_length) + u16(packet_type) + u16(packet_length) + packet


# -- answer and event parsers

def _answer_head(r: Reader) -> dict:
    return {"msg_id": r.u32(), "seq": r.u16(), "result": r.u8()}


def _mac(r: Reader) -> str:
    return r.lv8().hex().upper()


def parse_device_record(raw: bytes) -> dict:
    """A sub-device record of the device list and search answers."""
    r = _reader(raw, "device record")
    reserved = r.u16()
    if reserved:
        raise BadPayload("device record: reserved field %d" % reserved)
    state = r.u8()
    six = r.u8()
    if six != 6:
        raise BadPayload("device record: byte %d where 6 belongs" % six)
    out = {"state": state >> 4, "paired": state & 1, "mac": _mac(r), "product_id": r.text8()}
    for tag, length, value in ((1, 1, b"\x00"), (2, 2, b"\x00\x04"), (3, 1, b"\x01")):
        got = (r.u8(), r.u16())
        if got != (tag, length):
            raise BadPayload("device record: item %d of length %d where item %d of length %d belongs"
                             % (got + (tag, length)))
        if r.take(length) != value:
            raise BadPayload("device record: item %d holds another value" % tag)
    tag, length = r.u8(), r.u16()
    if tag != 4:
        raise BadPayload("device record: item %d where item 4 belongs" % tag)
    out["device_id"], out["device_type"] = r.u32(), r.u8()
    out["client_id"] = r.text8()
    size = 6 + len(out["client_id"].encode("utf-8"))
    # The length of the last item is written in its low byte only.
    if length not in (size, size & 0xFF):
        raise BadPayload("device record: item 4 announces %d bytes and holds %d" % (length, size))
    r.end()
    return out


def _device_entries(r: Reader) -> List[dict]:
    """Entries up to the end: record type (u16), record length (u16), record."""
    out = []
    while r.left:
        record_type = r.u16()
        record = parse_device_record(r.lv16())
        record["record_type"] = record_type
        out.append(record)
    return out


def parse_device_list(raw: bytes, what: str) -> dict:
    """Search and device list answers: the head, a count, device entries.
    The count need not be the number of entries (a search counts every
    sub-device present, whatever its filters and window let through)."""
    r = _reader(raw, what)
    out = _answer_head(r)
    out["count"] = r.u16()
    out["devices"] = _device_entries(r)
    return out


def parse_pair_answer(raw: bytes) -> dict:
    r = _reader(raw, "pair answer")
    out = _answer_head(r)
    if out["result"] == 0:
        out["device_id"] = r.u32()
    r.end()
    return out


def parse_handshake_answer(raw: bytes) -> dict:
    r = _reader(raw, "handshake answer")
    out = _answer_head(r)
    if out["result"] == 0:
        out["session_id"] = r.take(8).hex()
        out["session_key"] = r.take(16).hex()
    r.end()
    return out


def parse_result_only(raw: bytes, what: str) -> dict:
    r = _reader(raw, what)
    out = _answer_head(r)
    r.end()
    return out


def parse_attribute_get_answer(raw: bytes) -> dict:
    r = _reader(raw, "attribute get answer")
    out = _answer_head(r)
    if out["result"] == 0:
        count = r.u8()
        attributes = []
        for _ in range(count):
            attribute = r.u8()
            if attribute != ATTRIBUTE_NAME:
                raise BadPayload("attribute get answer: attribute %d carries no value" % attribute)
            attributes.append({"id": attribute, "name": r.text16()})
        out["attributes"] = attributes
    r.end()
    return out


def parse_ticket_answer(raw: bytes) -> dict:
    r = _reader(raw, "ticket answer")
    out = _answer_head(r)
    items = []
    for _ in range(r.u8()):
        frame_type, length = r.u8(), r.u16()
        if frame_type != 1:
            raise BadPayload("ticket answer: item of frame type %d" % frame_type)
        start = r.pos
        item = {"mac": _mac(r), "product_id": r.text8()}
        if length != r.pos - start:
            raise BadPayload("ticket answer: item length %d, the device reference has %d bytes"
                             % (length, r.pos - start))
        size = r.u8()
        if size not in (0, 4):
            raise BadPayload("ticket answer: ticket of %d bytes" % size)
        item["ticket"] = r.u32() if size else None
        items.append(item)
    out["items"] = items
    r.end()
    return out


def parse_transparent_result(raw: bytes) -> dict:
    """Message id and sequence, then a result byte unless the message was empty."""
    r = _reader(raw, "transparent message answer")
    out = {"msg_id": r.u32(), "seq": r.u16(), "result": r.u8() if r.left else None}
    r.end()
    return out


def parse_transparent_to_app(raw: bytes) -> dict:
    r = _reader(raw, "transparent message")
    out = {"tick": r.u32(), "seq": r.u16(), "msg_type": r.u8()}
    text = r.lv16()
    r.end()
    out["text"] = text.decode("utf-8", "replace")
    out["raw_text"] = text.hex()
    return out


STATE_EVENT, OPT_RESULT_EVENT = 6, 7
SESSION_HEX = re.compile(r"^[0-9a-fA-F]{16}$")


def parse_device_event(raw: bytes) -> dict:
    r = _reader(raw, "device event")
    out = {"tick": r.u32()}
    one = r.u8()
    if one != 1:
        raise BadPayload("device event: byte %d where 1 belongs" % one)
    out["kind"] = r.u8()
    body = _reader(r.lv16(), "device event kind %d" % out["kind"])
    r.end()
    if out["kind"] == STATE_EVENT:
        out["mac"], out["product_id"], out["state"] = _mac(body), body.text8(), body.u8()
    elif out["kind"] == OPT_RESULT_EVENT:
        out["mac"], out["product_id"] = _mac(body), body.text8()
        out["opt_type"], out["opt_code"], out["message"] = body.u8(), body.u8(), body.text8()
    else:
        raise BadPayload("device event of kind %d" % out["kind"])
    body.end()
    return out


def parse_operation_result(raw: bytes) -> dict:
    """Payload type 38: the sub-session id in hex, then the packet of a local
    topic type; the packet is parsed as that topic's answer when possible."""
    r = _reader(raw, "sub-device operation result")
    out = {"session_id": r.decode(r.lv8())}
    if not SESSION_HEX.match(out["session_id"]):
        raise BadPayload("sub-device operation result: session id %r is not 16 hex digits" % out["session_id"])
    outer = r.u16()
    out["packet_type"] = r.u16()
    packet = r.lv16()
    r.end()
    if outer != len(packet) + 4:
        raise BadPayload("sub-device operation result: packet payload length %d for a %d-byte packet"
                         % (outer, len(packet)))
    out["packet"] = packet.hex()
    parser = payloads.PARSERS.get(out["packet_type"])
    if parser is not None:
        out["answer"] = parser(packet)
    return out


PARSERS = {
    19: lambda raw: parse_device_list(raw, "search answer"), 21: parse_pair_answer, 23: parse_handshake_answer,
    25: lambda raw: parse_result_only(raw, "unpair answer"), 27: parse_attribute_get_answer,
    29: lambda raw: parse_result_only(raw, "attribute set answer"), 32: parse_device_event,
    34: lambda raw: parse_device_list(raw, "device list answer"), 36: parse_ticket_answer, 38: parse_operation_result,
    102: parse_transparent_to_app, 105: parse_transparent_result,
    # Answers of the category and trigger requests (54 to 98) join here.
}


def parse_payload(payload_type: int, payload: bytes) -> dict:
    """Name and, for a type the app knows, the parsed fields (BadPayload when
    they do not fit); other types are kept as hex."""
    out = {"payload_type": payload_type, "name": name_of(payload_type), "payload": bytes(payload).hex()}
    parser = PARSERS.get(payload_type)
    if parser is not None:
        out["parsed"] = parser(bytes(payload))
    return out


# -- cloud relay: outer type, outer length, then the envelope; not encrypted

RELAY_SUBDEVICE, RELAY_MODULE, RELAY_ANSWER, RELAY_EVENT = 26, 27, 28, 31
RELAY_LEVELS = {RELAY_SUBDEVICE: "$q", RELAY_MODULE: "$r", RELAY_ANSWER: "$s", RELAY_EVENT: "$v"}


def relay_topic(outer_type: int, device_id: int) -> str:
    return "%s/%d" % (RELAY_LEVELS[outer_type], device_id)


def relay_request(payload_type: int, payload: bytes, outer_type: Optional[int] = None,
                  inner_length: Optional[int] = None) -> Tuple[int, bytes]:
    """(outer type, bytes) of a relayed request; the outer type follows the
    request's topic unless given; `inner_length` overrides the envelope's
    length field, for hostile frames."""
    if outer_type is None:
        outer_type = RELAY_SUBDEVICE if payload_type in SUBDEVICE_REQUESTS else RELAY_MODULE
    return outer_type, envelope(outer_type, envelope(payload_type, payload, inner_length))


def parse_relay(raw: bytes, expected_outer: Optional[int] = None) -> dict:
    """A "$s" answer or "$v" event: outer frame, envelope, parsed payload."""
    outer_type, inner = payloads.unframe(raw, "relay frame")
    if expected_outer is not None and outer_type != expected_outer:
        raise BadPayload("relay frame of outer type %d, %d expected" % (outer_type, expected_outer))
    payload_type, payload = open_envelope(inner, "relayed envelope")
    out = parse_payload(payload_type, payload)
    out["outer_type"] = outer_type
    return out


def parse_relay_answer(raw: bytes) -> dict:
    return parse_relay(raw, RELAY_ANSWER)


def parse_relay_event(raw: bytes) -> dict:
    return parse_relay(raw, RELAY_EVENT)
