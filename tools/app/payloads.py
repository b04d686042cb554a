"""Payloads of the device topics, as an app builds and reads them, and the
datapoint entries they carry. Parsers are strict: a field that runs past the
payload, a length that disagrees with what follows, or bytes left over raise
`BadPayload`."""

import struct
from typing import List, Optional

from . import local_crypto
from .local_crypto import KeyAgreement
from .wire import Reader, lv16, u8, u16, u32


class BadPayload(ValueError):
    pass


def _reader(raw: bytes, what: str) -> Reader:
    return Reader(raw, what, BadPayload)


# -- frames: topic type (u16), length (u16), data

def frame(topic_type: int, data: bytes) -> bytes:
    return u16(topic_type) + u16(len(data)) + bytes(data)


def unframe(raw: bytes, what: str = "frame"):
    """(type, data) of a frame whose length field counts exactly the bytes after it."""
    r = _reader(raw, what)
    topic_type, length = r.u16(), r.u16()
    if length == 0:
        raise BadPayload("%s: payload length 0" % what)
    data = r.take(length)
    r.end()
    return topic_type, data


# -- datapoints

TYPES = {  # name: (nibble, fixed size or None)
    "byte": (0, 1), "bool": (0, 1), "int16": (1, 2), "uint16": (2, 2), "int32": (3, 4),
    "uint32": (4, 4), "float": (7, 4), "string": (9, None), "bytes": (0xA, None),
}
_BY_NIBBLE = {0: "byte", 1: "int16", 2: "uint16", 3: "int32", 4: "uint32", 7: "float", 9: "string",
              0xA: "bytes"}
_PACK = {"byte": ">B", "bool": ">B", "int16": ">h", "uint16": ">H", "int32": ">i", "uint32": ">I",
         "float": ">f"}
MAX_VALUE_LEN = 0x0FFF


def encode_datapoint(index: int, dp_type: str, value) -> bytes:
    """One entry: index, length flag (type nibble and value length), value."""
    nibble, size = TYPES[dp_type]
    if dp_type in _PACK:
        raw = struct.pack(_PACK[dp_type], int(value) if dp_type != "float" else float(value))
    elif dp_type == "string":
        raw = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    else:
        raw = bytes.fromhex(value) if isinstance(value, str) else bytes(value)
    if len(raw) > MAX_VALUE_LEN:
        raise ValueError("a value is at most 4095 bytes")
    return u8(index & 0xFF) + u16((nibble << 12) | len(raw)) + raw


def encode_datapoints(datapoints: List[dict]) -> bytes:
    return b"".join(encode_datapoint(d["index"], d["type"], d["value"]) for d in datapoints)


def decode_datapoints(raw: bytes, what: str = "datapoints") -> List[dict]:
    """Entries up to the end; a fixed-size value must carry its own size."""
    r = _reader(raw, what)
    out = []
    while r.left:
        index, flag = r.u8(), r.u16()
        nibble, length = flag >> 12, flag & MAX_VALUE_LEN
        dp_type = _BY_NIBBLE.get(nibble)
        if dp_type is None:
            raise BadPayload("%s: datapoint %d has type nibble %d" % (what, index, nibble))
        size = TYPES[dp_type][1]
        if size is not None and length != size:
            raise BadPayload("%s: datapoint %d of type %s announces %d bytes" % (what, index, dp_type, length))
        value = r.take(length)
        if dp_type in _PACK:
            number = struct.unpack(_PACK[dp_type], value)[0]
            out.append({"index": index, "type": dp_type, "value": number})
        elif dp_type == "string":
            out.append({"index": index, "type": dp_type, "value": r.decode(value)})
        else:
            out.append({"index": index, "type": dp_type, "value": value.hex()})
    return out


def decode_block(raw: bytes, what: str = "datapoint block") -> dict:
    """Flag byte, an 8-byte time when bit 3 is set, a name when bit 7 is set,
    then entries when bits 6 and 5 are set."""
    r = _reader(raw, what)
    flag = r.u8()
    out = {"flag": flag}
    if flag & 0x80:
        out["name"] = r.text16()
    if flag & 0x08:
        high, low = r.u32(), r.u32()
        out["time"] = (high << 32) | low
    rest = r.rest()
    if flag & 0x40 and not flag & 0x20:
        raise BadPayload("%s: datapoints in a form other than the indexed one (flag 0x%02X)" % (what, flag))
    if rest and not flag & 0x40:
        raise BadPayload("%s: %d bytes follow a flag without datapoints" % (what, len(rest)))
    out["datapoints"] = decode_datapoints(rest, what)
    return out


# -- information

def info_request(msg_id: int, version: Optional[int] = 6) -> bytes:
    """Without a version byte the app speaks protocol 5."""
    return u16(msg_id) + (b"" if version is None else u8(version))


def parse_info_answer(raw: bytes) -> dict:
    r = _reader(raw, "information answer")
    out = {"msg_id": r.u16(), "fixed": r.u8(), "protocol_version": r.u8()}
    out["mac"] = r.lv8().hex().upper()
    out["product_id"] = r.text8()
    items = {}
    while r.left:
        tag, length = r.u8(), r.u16()
        items[tag] = r.take(length)
    out["items"] = {str(tag): value.hex() for tag, value in items.items()}
    if 4 in items:
        ir = _reader(items[4], "information item 4")
        out["device_id"], out["device_type"] = ir.u32(), ir.u8()
        out["client_id"] = ir.text8()
        ir.end()
    if 5 in items:
        ir = _reader(items[5], "information item 5")
        out["gateway_mode"], out["slave_mark"], out["ptp_broker_port"] = ir.u8(), ir.u8(), ir.u16()
        ir.end()
    return out


# -- pairing

def pairing_handshake(msg_id: int, key: KeyAgreement, timestamp: int = 0, ticket: Optional[bytes] = None,
                      extra: Optional[bytes] = None, p_bytes: Optional[bytes] = None,
                      public_bytes: Optional[bytes] = None) -> bytes:
    """Flags bit 0: a ticket follows; bit 1: a further field follows."""
    p_raw = key.p_bytes() if p_bytes is None else p_bytes
    pub_raw = key.public_bytes() if public_bytes is None else public_bytes
    flags = (1 if ticket is not None else 0) | (2 if extra is not None else 0)
    out = u16(msg_id) + u32(timestamp & 0xFFFFFFFF) + lv16(p_raw) + u8(key.g & 0xFF) + lv16(pub_raw) + u8(flags)
    if ticket is not None:
        out += u8(len(ticket)) + bytes(ticket)
    if extra is not None:
        out += u8(len(extra)) + bytes(extra)
    return out


def _public_key(r: Reader, out: dict) -> None:
    raw = r.lv16()
    if local_crypto.form_of_size(len(raw)) is None:
        raise BadPayload("%s: public key of %d bytes" % (r.what, len(raw)))
    out["public_key"] = int.from_bytes(raw, "big")
    out["key_size"] = len(raw)


def parse_pairing_handshake_result(raw: bytes) -> dict:
    r = _reader(raw, "pairing handshake result")
    out = {"msg_id": r.u16(), "result": r.u8()}
    if out["result"] == 0:
        out["session_id"] = r.take(8).hex()
        _public_key(r, out)
    r.end()
    return out


def pairing_request(msg_id: int) -> bytes:
    return u16(msg_id)


def parse_pairing_result(raw: bytes) -> dict:
    r = _reader(raw, "pairing result")
    out = {"msg_id": r.u16(), "result": r.u8()}
    if out["result"] == 0:
        out["device_type"], out["firmware_version"], out["pairing_id"] = r.u8(), r.u16(), r.u16()
        signature = r.lv16()
        if len(signature) != 16:
            raise BadPayload("pairing result: signature of %d bytes" % len(signature))
        out["signature"] = signature.hex()
    r.end()
    return out


# -- session

def session_block(nonce: int, key: KeyAgreement) -> bytes:
    return u32(nonce) + lv16(key.p_bytes()) + u8(key.g & 0xFF) + lv16(key.public_bytes())


def topic_range(frame_type: int, first: int, count: int) -> bytes:
    return u8(frame_type) + u16(4) + u16(first) + u16(count)


def session_handshake(msg_id: int, pairing_id: int, nonce: int, encrypted_block: bytes,
                      ranges: bytes = b"") -> bytes:
    return u16(msg_id) + u16(pairing_id) + u32(nonce) + lv16(encrypted_block) + ranges


def parse_session_handshake_result(raw: bytes) -> dict:
    r = _reader(raw, "session handshake result")
    out = {"msg_id": r.u16(), "result": r.u8()}
    if r.left:
        out["session_id"] = r.take(8).hex()
        out["key_tag"] = r.u8()
        if out["key_tag"] != 1:
            raise BadPayload("session handshake result: key item %d, not 1" % out["key_tag"])
        _public_key(r, out)
    elif out["result"] == 0:
        raise BadPayload("session handshake result 0 without a session")
    r.end()
    return out


# -- datapoints and tickets

def datapoint_set(msg_id: int, seq: int, datapoints: Optional[List[dict]] = None,
                  name: Optional[str] = None, raw_entries: Optional[bytes] = None) -> bytes:
    entries = encode_datapoints(datapoints or []) if raw_entries is None else raw_entries
    flags = (0x80 if name is not None else 0) | (0x60 if datapoints or raw_entries is not None else 0)
    out = u32(msg_id) + u16(seq) + u8(flags)
    if name is not None:
        out += lv16(name)
    return out + entries


def short_request(msg_id: int, seq: int) -> bytes:
    """Datapoint get, ticket get, reset: the ids and one byte not looked at."""
    return u32(msg_id) + u16(seq) + u8(0)


def probe_request(msg_id: int, seq: int, indexes: List[int]) -> bytes:
    return u32(msg_id) + u16(seq) + u8(0) + u8(len(indexes)) + bytes(i & 0xFF for i in indexes)


def parse_set_result(raw: bytes) -> dict:
    r = _reader(raw, "datapoint set result")
    out = {"msg_id": r.u32(), "seq": r.u16(), "result": r.u8()}
    r.end()
    return out


def parse_datapoint_answer(raw: bytes, what: str) -> dict:
    r = _reader(raw, what)
    out = {"msg_id": r.u32(), "seq": r.u16(), "result": r.u8()}
    out.update(decode_block(r.rest(), what))
    return out


def parse_ticket_result(raw: bytes) -> dict:
    r = _reader(raw, "ticket result")
    out = {"seq": r.u16(), "result": r.u8()}
    ticket = r.lv8()
    r.end()
    out["ticket"] = ticket.hex()
    if len(ticket) == 4:
        out["ticket_value"] = struct.unpack(">I", ticket)[0]
    return out


def parse_sync(raw: bytes) -> dict:
    r = _reader(raw, "datapoint sync")
    out = {"tick": r.u32()}
    out.update(decode_block(r.rest(), "datapoint sync"))
    return out


PARSERS = {
    2: parse_info_answer, 4: parse_pairing_handshake_result, 6: parse_pairing_result,
    9: parse_session_handshake_result, 11: parse_sync, 13: parse_set_result,
    15: lambda raw: parse_datapoint_answer(raw, "datapoint get result"),
    17: parse_ticket_result,
    103: lambda raw: parse_datapoint_answer(raw, "probe result"),
}
