"""Binary cloud device protocol: topics, the four-byte envelope and every body
layout the platform sends or receives, with the datapoint encodings they carry.

Every reader is bounds-checked: a short or inconsistent payload raises
ProtocolError instead of reading past its end. Every writer refuses values that
do not fit their field, so nothing is ever framed with a wrong length.
"""

import base64
import struct
from dataclasses import dataclass, field
from typing import Dict, List, Optional


class ProtocolError(ValueError):
    """A payload that does not follow the protocol, or a value that cannot be framed."""


# ---------------------------------------------------------------------------
# Topics

TOPIC_ACTIVATE = 1
TOPIC_ACTIVATE_RESULT = 2
TOPIC_ONLINE = 3
TOPIC_ONLINE_RESULT = 4
TOPIC_OFFLINE = 5
TOPIC_REPORT = 6
TOPIC_SET = 7
TOPIC_SET_RESULT = 8
TOPIC_READ = 9
TOPIC_READ_RESULT = 10
TOPIC_NOTIFY = 12
TOPIC_SYS_EVENT = 14
TOPIC_VERIFY = 17
TOPIC_VERIFY_RESULT = 18
TOPIC_LOG_SWITCH = 19
TOPIC_TICKET = 21
TOPIC_TICKET_RESULT = 22
TOPIC_PROBE = 32
TOPIC_PROBE_RESULT = 33
TOPIC_UNKNOWN = 100

# In table order; the order matters for the prefix match of topic_type().
TOPIC_TABLE = [
    (1, "$1"), (2, "$2"), (3, "$3/{device_id}"), (4, "$4/{device_id}"),
    (5, "$5/{device_id}"), (6, "$6/{device_id}"), (7, "$7/{device_id}"),
    (8, "$8/{device_id}"), (9, "$9/{device_id}"), (10, "$a/result"),
    (11, "$b/{app_id}"), (12, "$c/{device_id}"), (13, "$d/{app_id}"),
    (14, "$e"), (15, "$f"), (16, "$g/{app_id}"), (17, "$h/{device_id}"),
    (18, "$i"), (19, "$j/{device_id}"), (20, "$k/{device_id}"),
    (21, "$l/{device_id}"), (22, "$m/{device_id}"), (32, "$w/{device_id}"),
    (33, "$x/{device_id}"),
]
_TOPIC_TEXT = dict(TOPIC_TABLE)

# Relay topics of app requests (first level only, then "/" and the gateway id).
RELAY_SUBDEVICE = "$q"
RELAY_MODULE = "$r"
RELAY_RESPONSE = "$s"
RELAY_EVENT = "$v"


def topic_type(topic: str) -> int:
    if not topic.startswith("$"):
        return TOPIC_UNKNOWN
    for ptype, text in TOPIC_TABLE:
        slash = text.find("/")
        if slash < 0:
            if topic == text:
                return ptype
        elif topic.startswith(text[:slash + 1]):
            return ptype
    return TOPIC_UNKNOWN


def device_id_from_topic(topic: str) -> Optional[int]:
    """The decimal id after the first "/", or None where the device reads -100."""
    if topic.startswith("$zarni"):
        return None
    head, sep, rest = topic.partition("/")
    if len(head) != 2 or not sep or not rest:
        return None
    digits = ""
    for ch in rest:
        if not ch.isdigit() and not (ch in "+-" and not digits):
            break
        digits += ch
    try:
        return int(digits)
    except ValueError:
        return 0


def topic_for(ptype: int, device_id: Optional[int] = None) -> str:
    text = _TOPIC_TEXT.get(ptype)
    if text is None:
        raise ProtocolError("no topic of type %d" % ptype)
    if "{device_id}" in text:
        if device_id is None:
            raise ProtocolError("topic type %d needs a device id" % ptype)
        return text.replace("{device_id}", str(int(device_id)))
    return text


# ---------------------------------------------------------------------------
# Bounded reading and checked writing


class Reader:
    def __init__(self, data: bytes):
        self.data = bytes(data)
        self.pos = 0

    def remaining(self) -> int:
        return len(self.data) - self.pos

    def at_end(self) -> bool:
        return self.pos >= len(self.data)

    def take(self, count: int, what: str = "field") -> bytes:
        if count < 0 or count > self.remaining():
            raise ProtocolError("%s needs %d bytes, %d left at offset %d"
                                % (what, count, self.remaining(), self.pos))
        chunk = self.data[self.pos:self.pos + count]
        self.pos += count
        return chunk

    def u8(self, what: str = "byte") -> int:
        return self.take(1, what)[0]

    def u16(self, what: str = "16-bit field") -> int:
        return struct.unpack(">H", self.take(2, what))[0]

    def i16(self, what: str = "16-bit field") -> int:
        return struct.unpack(">h", self.take(2, what))[0]

    def u32(self, what: str = "32-bit field") -> int:
        return struct.unpack(">I", self.take(4, what))[0]

    def u64(self, what: str = "64-bit field") -> int:
        return struct.unpack(">Q", self.take(8, what))[0]

    def bytes16(self, what: str = "text") -> bytes:
        return self.take(self.u16(what + " length"), what)

    def str16(self, what: str = "text") -> str:
        return self.bytes16(what).decode("utf-8", errors="replace")

    def rest(self) -> bytes:
        return self.take(self.remaining(), "rest")


def _u8(value: int, what: str) -> bytes:
    if not 0 <= value <= 0xFF:
        raise ProtocolError("%s %r does not fit one byte" % (what, value))
    return bytes([value])


def _u16(value: int, what: str) -> bytes:
    if not 0 <= value <= 0xFFFF:
        raise ProtocolError("%s %r does not fit 16 bits" % (what, value))
    return struct.pack(">H", value)


def _i16(value: int, what: str) -> bytes:
    if not -0x8000 <= value <= 0x7FFF:
        raise ProtocolError("%s %r does not fit a signed 16-bit field" % (what, value))
    return struct.pack(">h", value)


def _u32(value: int, what: str) -> bytes:
    if not 0 <= value <= 0xFFFFFFFF:
        raise ProtocolError("%s %r does not fit 32 bits" % (what, value))
    return struct.pack(">I", value)


def _bytes16(data: bytes, what: str) -> bytes:
    return _u16(len(data), what + " length") + data


def _text16(text: str, what: str) -> bytes:
    return _bytes16(text.encode("utf-8"), what)


# ---------------------------------------------------------------------------
# Envelope


def pack_envelope(ptype: int, body: bytes) -> bytes:
    return _u16(ptype, "payload type") + _u16(len(body), "body length") + bytes(body)


def unpack_envelope(payload: bytes):
    """(type, body). Bytes after the declared body are not part of it."""
    reader = Reader(payload)
    ptype = reader.u16("envelope type")
    length = reader.u16("envelope length")
    return ptype, reader.take(length, "envelope body")


# ---------------------------------------------------------------------------
# Datapoints (JSON type codes, as templates and the control interface use them)

DP_BOOL = 1
DP_BYTE = 2
DP_INT16 = 3
DP_INT32 = 4
DP_FLOAT = 5
DP_STRING = 6
DP_BYTES = 7
DP_UINT16 = 8
DP_UINT32 = 9

_NIBBLE_OF_TYPE = {DP_BOOL: 0, DP_BYTE: 0, DP_INT16: 1, DP_UINT16: 2, DP_INT32: 3,
                   DP_UINT32: 4, DP_FLOAT: 7, DP_STRING: 9, DP_BYTES: 0xA}
# The announced type of a received entry, for entries without a template.
_TYPE_OF_NIBBLE = {0: DP_BYTE, 1: DP_INT16, 2: DP_UINT16, 3: DP_INT32, 4: DP_UINT32,
                   5: DP_INT32, 6: DP_UINT32, 7: DP_FLOAT, 8: DP_FLOAT, 9: DP_STRING,
                   10: DP_BYTES, 11: DP_BOOL}
_FIXED_FORMAT = {DP_BOOL: ">B", DP_BYTE: ">B", DP_INT16: ">h", DP_UINT16: ">H",
                 DP_INT32: ">i", DP_UINT32: ">I", DP_FLOAT: ">f"}
MAX_VALUE_LENGTH = 0x0FFF

FLAG_NAME = 0x80
FLAG_DATAPOINTS = 0x40
FLAG_V2 = 0x20
FLAG_SYNC_NO_PUSH = 0x10
FLAG_TIME = 0x08
FLAG_DEFAULT = FLAG_DATAPOINTS | FLAG_V2


@dataclass
class DataPoint:
    index: int
    type: int
    value: object

    def to_json(self) -> dict:
        value = self.value
        if self.type == DP_BYTES:
            value = base64.b64encode(bytes(value)).decode("ascii")
        return {"index": self.index, "type": self.type, "value": value}

    @classmethod
    def from_json(cls, obj: dict) -> "DataPoint":
        try:
            index, dptype = int(obj["index"]), int(obj["type"])
        except (KeyError, TypeError, ValueError):
            raise ProtocolError("datapoint needs an integer \"index\" and \"type\": %r" % (obj,))
        if dptype not in _NIBBLE_OF_TYPE:
            raise ProtocolError("unknown datapoint type %d" % dptype)
        if "value" not in obj:
            raise ProtocolError("datapoint %d has no \"value\"" % index)
        value = obj["value"]
        if dptype == DP_BYTES:
            try:
                value = base64.b64decode(value, validate=True)
            except (ValueError, TypeError):
                raise ProtocolError("datapoint %d: byte array must be Base64 text" % index)
        return cls(index, dptype, value)


def _fixed_value_bytes(dp: DataPoint) -> bytes:
    value = dp.value
    if dp.type == DP_BOOL:
        value = 1 if value else 0
    elif dp.type == DP_FLOAT:
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise ProtocolError("datapoint %d needs a number, not %r" % (dp.index, value))
    else:
        if isinstance(value, bool) or not isinstance(value, int):
            raise ProtocolError("datapoint %d needs an integer value, not %r" % (dp.index, value))
    try:
        return struct.pack(_FIXED_FORMAT[dp.type], value)
    except (struct.error, OverflowError):
        raise ProtocolError("datapoint %d: %r does not fit its type %d" % (dp.index, value, dp.type))


def encode_entry(dp: DataPoint) -> bytes:
    """One V2 entry: index byte, length flag (type nibble and length), value."""
    if not 0 <= dp.index <= 0xFF:
        raise ProtocolError("datapoint index %d does not fit one byte" % dp.index)
    if dp.type not in _NIBBLE_OF_TYPE:
        raise ProtocolError("unknown datapoint type %r" % dp.type)
    if dp.type == DP_STRING:
        value = str(dp.value).encode("utf-8")
    elif dp.type == DP_BYTES:
        value = bytes(dp.value)
    else:
        value = _fixed_value_bytes(dp)
    if len(value) > MAX_VALUE_LENGTH:
        raise ProtocolError("datapoint %d: %d bytes do not fit the 12-bit length"
                            % (dp.index, len(value)))
    return bytes([dp.index]) + struct.pack(">H", len(value) | (_NIBBLE_OF_TYPE[dp.type] << 12)) + value


def decode_entry(reader: Reader, types: Optional[Dict[int, int]] = None) -> DataPoint:
    """Reads one entry. The template type (types[index]) decides how the value is
    read, as on the device; without a template the announced nibble does."""
    index = reader.u8("datapoint index")
    flag = reader.u16("datapoint length flag")
    length = flag & 0x0FFF
    raw = reader.take(length, "value of datapoint %d" % index)
    dptype = (types or {}).get(index)
    if dptype is None:
        dptype = _TYPE_OF_NIBBLE.get(flag >> 12)
        if dptype is None:
            raise ProtocolError("datapoint %d announces unknown type nibble %d" % (index, flag >> 12))
    if dptype == DP_STRING:
        return DataPoint(index, dptype, raw.decode("utf-8", errors="replace"))
    if dptype == DP_BYTES:
        return DataPoint(index, dptype, raw)
    fmt = _FIXED_FORMAT.get(dptype)
    if fmt is None:
        raise ProtocolError("datapoint %d has unknown type %d" % (index, dptype))
    if length != struct.calcsize(fmt):
        raise ProtocolError("datapoint %d of type %d carries %d value bytes" % (index, dptype, length))
    value = struct.unpack(fmt, raw)[0]
    if dptype == DP_BOOL:
        value = value == 1
    return DataPoint(index, dptype, value)


def encode_entries(datapoints: List[DataPoint]) -> bytes:
    return b"".join(encode_entry(dp) for dp in datapoints)


def decode_entries(data: bytes, types: Optional[Dict[int, int]] = None) -> List[DataPoint]:
    reader = Reader(data)
    result = []
    while not reader.at_end():
        result.append(decode_entry(reader, types))
    return result


@dataclass
class DataPointBlock:
    """Flag byte, optional device name, optional time stamp, V2 entries."""
    flag: int = FLAG_DEFAULT
    name: Optional[str] = None
    time_ms: Optional[int] = None
    datapoints: List[DataPoint] = field(default_factory=list)

    def to_json(self) -> dict:
        return {"flag": self.flag, "name": self.name, "time_ms": self.time_ms,
                "datapoints": [dp.to_json() for dp in self.datapoints]}


def encode_block(block: DataPointBlock) -> bytes:
    flag = block.flag & ~(FLAG_NAME | FLAG_TIME)
    out = b""
    if block.name is not None:
        flag |= FLAG_NAME
        out += _text16(block.name, "device name")
    if block.time_ms:
        flag |= FLAG_TIME
        if not 0 < block.time_ms <= 0xFFFFFFFFFFFFFFFF:
            raise ProtocolError("time stamp %r does not fit 64 bits" % block.time_ms)
        out += struct.pack(">Q", block.time_ms)
    return _u8(flag, "flag") + out + encode_entries(block.datapoints)


def decode_block(data: bytes, types: Optional[Dict[int, int]] = None) -> DataPointBlock:
    reader = Reader(data)
    block = DataPointBlock(flag=reader.u8("flag"))
    if block.flag & FLAG_NAME:
        block.name = reader.str16("device name")
    if block.flag & FLAG_TIME:
        block.time_ms = reader.u64("time stamp")
    if block.flag & FLAG_DATAPOINTS and not block.flag & FLAG_V2:
        raise ProtocolError("datapoints without the V2 flag (0x%02x)" % block.flag)
    if block.flag & FLAG_DATAPOINTS:
        block.datapoints = decode_entries(reader.rest(), types)
    return block


# ---------------------------------------------------------------------------
# Activation


@dataclass
class ActivationRequest:
    product_id: str
    mac: bytes
    flags: int
    software_version: int
    second_version: int
    serial: Optional[str] = None
    gateway_id: Optional[int] = None

    @property
    def mac_hex(self) -> str:
        return self.mac.hex().upper()


ACTIVATE_HAS_SERIAL = 0x08
ACTIVATE_HAS_GATEWAY = 0x04


def parse_activation_request(body: bytes) -> ActivationRequest:
    reader = Reader(body)
    product_id = reader.str16("product id")
    mac = reader.bytes16("MAC")
    flags = reader.u8("flags")
    reader.u8("version marker")
    software_version = reader.u16("software version")
    reader.u8("version marker")
    second_version = reader.u16("second version")
    serial = reader.str16("serial number") if flags & ACTIVATE_HAS_SERIAL else None
    gateway_id = reader.u32("gateway device id") if flags & ACTIVATE_HAS_GATEWAY else None
    return ActivationRequest(product_id, mac, flags, software_version, second_version, serial, gateway_id)


def build_activation_request(req: ActivationRequest) -> bytes:
    flags = 0xF0
    tail = b""
    if req.serial is not None:
        flags |= ACTIVATE_HAS_SERIAL
        tail += _text16(req.serial, "serial number")
    if req.gateway_id is not None:
        flags |= ACTIVATE_HAS_GATEWAY
        tail += _u32(req.gateway_id, "gateway device id")
    return (_text16(req.product_id, "product id") + _bytes16(req.mac, "MAC") + bytes([flags, 1])
            + _u16(req.software_version, "software version") + b"\x01"
            + _u16(req.second_version, "second version") + tail)


@dataclass
class ActivationRecord:
    mac: bytes
    result: int
    device_id: int = 0
    device_key: str = ""

    def to_json(self) -> dict:
        return {"mac": self.mac.hex().upper(), "result": self.result,
                "device_id": self.device_id, "device_key": self.device_key}


def build_activation_result(records: List[ActivationRecord]) -> bytes:
    out = b""
    for rec in records:
        out += _bytes16(rec.mac, "MAC") + _u8(rec.result, "activation result")
        if rec.result == 0:
            out += _u32(rec.device_id, "device id") + _text16(rec.device_key, "device key")
    return out


def parse_activation_result(body: bytes) -> List[ActivationRecord]:
    reader = Reader(body)
    records = []
    while not reader.at_end():
        mac = reader.bytes16("MAC")
        result = reader.u8("result")
        if result == 0:
            records.append(ActivationRecord(mac, 0, reader.u32("device id"), reader.str16("device key")))
        else:
            records.append(ActivationRecord(mac, result))
    return records


# ---------------------------------------------------------------------------
# Datapoint set, read and probe


def build_set_request(msg_id: int, block: DataPointBlock) -> bytes:
    return build_set_body(msg_id, encode_block(block))


def build_set_body(msg_id: int, payload: bytes) -> bytes:
    """Message id, then a set payload as given (flag byte, optional name, entries)."""
    return _u16(msg_id, "message id") + bytes(payload)


def parse_set_request(body: bytes, types=None):
    reader = Reader(body)
    return reader.u16("message id"), decode_block(reader.rest(), types)


def build_msg_id_result(msg_id: int, result: int) -> bytes:
    return _u16(msg_id, "message id") + _u8(result, "result")


def parse_msg_id_result(body: bytes):
    """(message id, result) of a set result."""
    reader = Reader(body)
    return reader.u16("message id"), reader.u8("result")


def build_read_request(msg_id: int) -> bytes:
    """Also the probe request: message id and one byte the device does not examine."""
    return _u16(msg_id, "message id") + b"\x00"


def parse_read_request(body: bytes) -> int:
    reader = Reader(body)
    msg_id = reader.u16("message id")
    reader.u8("unused byte")
    return msg_id


@dataclass
class ReadResult:
    msg_id: int
    result: int
    flag: Optional[int]
    entries: bytes

    def datapoints(self, types=None) -> List[DataPoint]:
        return decode_entries(self.entries, types)


def build_read_result(msg_id: int, result: int, entries: bytes, flag: int = FLAG_DEFAULT) -> bytes:
    return _u16(msg_id, "message id") + _u8(result, "result") + _u8(flag, "flag") + entries


def parse_read_result(body: bytes) -> ReadResult:
    """Read and probe results. A failing device may stop after the result byte."""
    reader = Reader(body)
    msg_id = reader.u16("message id")
    result = reader.u8("result")
    flag = None if reader.at_end() else reader.u8("flag")
    return ReadResult(msg_id, result, flag, reader.rest())


# ---------------------------------------------------------------------------
# Tickets


def build_ticket_request(msg_id: int) -> bytes:
    return _u16(msg_id, "message id")


def parse_ticket_result(body: bytes):
    """(message id, result, ticket)."""
    reader = Reader(body)
    return reader.u16("message id"), reader.u8("result"), reader.u32("ticket")


def build_ticket_result(msg_id: int, result: int, ticket: int) -> bytes:
    return _u16(msg_id, "message id") + _u8(result, "result") + _u32(ticket, "ticket")


def build_verify_request(msg_id: int, value: int, ticket: int) -> bytes:
    return _u16(msg_id, "message id") + _u32(value, "value") + _u32(ticket, "ticket")


def parse_verify_request(body: bytes):
    reader = Reader(body)
    return reader.u16("message id"), reader.u32("value"), reader.u32("ticket")


@dataclass
class VerifyResult:
    msg_id: int
    result: int
    device_id: int
    value: int
    ticket: int


def parse_verify_result(body: bytes) -> VerifyResult:
    reader = Reader(body)
    return VerifyResult(reader.u16("message id"), reader.u8("result"), reader.u32("device id"),
                        reader.u32("value"), reader.u32("ticket"))


def build_verify_result(res: VerifyResult) -> bytes:
    return (_u16(res.msg_id, "message id") + _u8(res.result, "result") + _u32(res.device_id, "device id")
            + _u32(res.value, "value") + _u32(res.ticket, "ticket"))


# ---------------------------------------------------------------------------
# System events

EVENT_UPGRADE = 1
EVENT_UPGRADE_REPORT = 2
EVENT_TIME_REQUEST = 3
EVENT_TIME = 4
EVENT_KICK_OFF = 5
EVENT_SCENES = 7

# The device reads only the low byte of the data length.
MAX_EVENT_DATA = 0xFF
MAX_SCENE_ID = 98


def build_sys_event(event: int, data: bytes = b"") -> bytes:
    if len(data) > MAX_EVENT_DATA:
        raise ProtocolError("system event data of %d bytes: the device reads only %d"
                            % (len(data), MAX_EVENT_DATA))
    return _u16(event, "event type") + _u16(len(data), "event length") + bytes(data)


def parse_sys_event(body: bytes):
    """(event type, data). Upstream events carry their full 16-bit length."""
    reader = Reader(body)
    event = reader.u16("event type")
    return event, reader.take(reader.u16("event length"), "event data")


@dataclass
class PlatformTime:
    year: int
    month: int
    day: int
    weekday: int
    hour: int
    minute: int
    second: int
    tz: int

    def to_json(self) -> dict:
        return dict(self.__dict__)


def build_time_data(t: PlatformTime) -> bytes:
    return (_u16(t.year, "year") + _u8(t.month, "month") + _u8(t.day, "day") + _u8(t.weekday, "weekday")
            + _u8(t.hour, "hour") + _u8(t.minute, "minute") + _u8(t.second, "second") + _i16(t.tz, "time zone"))


def parse_time_data(data: bytes) -> PlatformTime:
    reader = Reader(data)
    return PlatformTime(reader.u16(), reader.u8(), reader.u8(), reader.u8(), reader.u8(), reader.u8(),
                        reader.u8(), reader.i16())


def build_kick_off_data(device_id: int) -> bytes:
    return b"\x80" + _u32(device_id, "device id")


@dataclass
class SceneUpdate:
    device_id: int
    scene_id: str
    update_type: int


def build_scene_update_data(entries: List[SceneUpdate]) -> bytes:
    out = _u16(len(entries), "scene count")
    for entry in entries:
        scene_id = entry.scene_id.encode("utf-8")
        if len(scene_id) > MAX_SCENE_ID:
            raise ProtocolError("scene id of %d bytes: the device takes at most %d" % (len(scene_id), MAX_SCENE_ID))
        out += _u32(entry.device_id, "device id") + _bytes16(scene_id, "scene id") + _u8(entry.update_type, "update type")
    return out


def parse_scene_update_data(data: bytes) -> List[SceneUpdate]:
    reader = Reader(data)
    return [SceneUpdate(reader.u32(), reader.str16("scene id"), reader.u8("update type"))
            for _ in range(reader.u16("scene count"))]


@dataclass
class UpgradeReport:
    device_id: int
    flag: int
    firmware_type: int
    old_version: int
    new_version: int

    def to_json(self) -> dict:
        return dict(self.__dict__)


def parse_upgrade_report(data: bytes) -> UpgradeReport:
    reader = Reader(data)
    return UpgradeReport(reader.u32("device id"), reader.u8("flag"), reader.u8("firmware type"),
                         reader.u16("old version"), reader.u16("new version"))


def build_upgrade_report(rep: UpgradeReport) -> bytes:
    return (_u32(rep.device_id, "device id") + _u8(rep.flag, "flag") + _u8(rep.firmware_type, "firmware type")
            + _u16(rep.old_version, "old version") + _u16(rep.new_version, "new version"))


# ---------------------------------------------------------------------------
# Online, offline and log switch


def build_online_result(result: int) -> bytes:
    return _u8(result, "online result")


def parse_online_result(body: bytes) -> int:
    return Reader(body).u8("online result")


def parse_log_switch(body: bytes) -> int:
    return Reader(body).u8("log switch")
