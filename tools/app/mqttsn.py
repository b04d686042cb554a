"""MQTT-SN 1.2 codec, written from the protocol standard.

`decode` is strict: a datagram whose length field, field sizes or codes do not
follow the standard raises `Malformed`. Deviations that leave a message
readable (bits the standard leaves unused but set, a message id on a QoS 0
PUBLISH) are listed by `Packet.violations`, so that a peer's slips are seen
without losing what it meant. The `encode_*` builders write what the standard
allows, the 3-byte length form included (`long_length`), and `encode` frames
any body so that a test can send what the standard does not allow.
"""

import struct
from dataclasses import dataclass, field
from typing import List, Optional

ADVERTISE = 0x00
SEARCHGW = 0x01
GWINFO = 0x02
CONNECT = 0x04
CONNACK = 0x05
WILLTOPICREQ = 0x06
WILLTOPIC = 0x07
WILLMSGREQ = 0x08
WILLMSG = 0x09
REGISTER = 0x0A
REGACK = 0x0B
PUBLISH = 0x0C
PUBACK = 0x0D
PUBCOMP = 0x0E
PUBREC = 0x0F
PUBREL = 0x10
SUBSCRIBE = 0x12
SUBACK = 0x13
UNSUBSCRIBE = 0x14
UNSUBACK = 0x15
PINGREQ = 0x16
PINGRESP = 0x17
DISCONNECT = 0x18
WILLTOPICUPD = 0x1A
WILLTOPICRESP = 0x1B
WILLMSGUPD = 0x1C
WILLMSGRESP = 0x1D
ENCAPSULATED = 0xFE

NAMES = {
    ADVERTISE: "ADVERTISE", SEARCHGW: "SEARCHGW", GWINFO: "GWINFO", CONNECT: "CONNECT",
    CONNACK: "CONNACK", WILLTOPICREQ: "WILLTOPICREQ", WILLTOPIC: "WILLTOPIC",
    WILLMSGREQ: "WILLMSGREQ", WILLMSG: "WILLMSG", REGISTER: "REGISTER", REGACK: "REGACK",
    PUBLISH: "PUBLISH", PUBACK: "PUBACK", PUBCOMP: "PUBCOMP", PUBREC: "PUBREC",
    PUBREL: "PUBREL", SUBSCRIBE: "SUBSCRIBE", SUBACK: "SUBACK", UNSUBSCRIBE: "UNSUBSCRIBE",
    UNSUBACK: "UNSUBACK", PINGREQ: "PINGREQ", PINGRESP: "PINGRESP", DISCONNECT: "DISCONNECT",
    WILLTOPICUPD: "WILLTOPICUPD", WILLTOPICRESP: "WILLTOPICRESP", WILLMSGUPD: "WILLMSGUPD",
    WILLMSGRESP: "WILLMSGRESP", ENCAPSULATED: "ENCAPSULATED",
}

# Return codes.
ACCEPTED = 0
REJECTED_CONGESTION = 1
REJECTED_INVALID_TOPIC_ID = 2
REJECTED_NOT_SUPPORTED = 3

# Flags.
FLAG_DUP = 0x80
FLAG_RETAIN = 0x10
FLAG_WILL = 0x08
FLAG_CLEAN_SESSION = 0x04
QOS_SHIFT = 5
QOS_MASK = 0x60
TOPIC_ID_TYPE_MASK = 0x03

TOPIC_NORMAL = 0
TOPIC_PREDEFINED = 1
TOPIC_SHORT_NAME = 2

PROTOCOL_ID = 0x01
MAX_CLIENT_ID = 23
MAX_LENGTH = 0xFFFF


class Malformed(ValueError):
    """A datagram that is not an MQTT-SN 1.2 message."""


def qos_bits(qos: int) -> int:
    """QoS -1 is coded 0b11."""
    if qos not in (-1, 0, 1, 2):
        raise ValueError("QoS must be -1, 0, 1 or 2")
    return (3 if qos == -1 else qos) << QOS_SHIFT


def qos_of(flags: int) -> int:
    value = (flags & QOS_MASK) >> QOS_SHIFT
    return -1 if value == 3 else value


def make_flags(dup=False, qos=0, retain=False, will=False, clean_session=False, topic_id_type=0) -> int:
    if topic_id_type not in (0, 1, 2, 3):
        raise ValueError("topic id type must be 0 to 3")
    return ((FLAG_DUP if dup else 0) | qos_bits(qos) | (FLAG_RETAIN if retain else 0)
            | (FLAG_WILL if will else 0) | (FLAG_CLEAN_SESSION if clean_session else 0) | topic_id_type)


@dataclass
class Packet:
    """One decoded message. Fields not used by its type stay at their defaults."""
    msg_type: int
    length: int
    long_length: bool = False
    flags: int = 0
    gw_id: int = 0
    duration: Optional[int] = None
    radius: int = 0
    gw_address: bytes = b""
    protocol_id: int = 0
    client_id: Optional[str] = None
    return_code: int = 0
    topic_id: int = 0
    msg_id: int = 0
    topic_name: Optional[str] = None
    data: bytes = b""
    will_topic: Optional[str] = None
    will_msg: bytes = b""
    ctrl: int = 0
    node_id: bytes = b""
    inner: Optional["Packet"] = None
    violations: List[str] = field(default_factory=list)

    @property
    def name(self) -> str:
        return NAMES.get(self.msg_type, "0x%02X" % self.msg_type)

    @property
    def qos(self) -> int:
        return qos_of(self.flags)

    @property
    def topic_id_type(self) -> int:
        return self.flags & TOPIC_ID_TYPE_MASK

    @property
    def dup(self) -> bool:
        return bool(self.flags & FLAG_DUP)

    @property
    def retain(self) -> bool:
        return bool(self.flags & FLAG_RETAIN)

    @property
    def will(self) -> bool:
        return bool(self.flags & FLAG_WILL)

    @property
    def clean_session(self) -> bool:
        return bool(self.flags & FLAG_CLEAN_SESSION)

    def describe(self) -> dict:
        """The fields that mean something for this type, for records and logs."""
        out = {"type": self.name, "length": self.length}
        if self.long_length:
            out["long_length"] = True
        for name in _FIELDS.get(self.msg_type, ()):
            value = getattr(self, name)
            out[name] = value.hex() if isinstance(value, bytes) else value
        if self.inner is not None:
            out["inner"] = self.inner.describe()
        if self.violations:
            out["violations"] = list(self.violations)
        return out


_FIELDS = {
    ADVERTISE: ("gw_id", "duration"),
    SEARCHGW: ("radius",),
    GWINFO: ("gw_id", "gw_address"),
    CONNECT: ("flags", "protocol_id", "duration", "client_id"),
    CONNACK: ("return_code",),
    WILLTOPIC: ("flags", "will_topic"),
    WILLMSG: ("will_msg",),
    REGISTER: ("topic_id", "msg_id", "topic_name"),
    REGACK: ("topic_id", "msg_id", "return_code"),
    PUBLISH: ("flags", "topic_id", "msg_id", "data"),
    PUBACK: ("topic_id", "msg_id", "return_code"),
    PUBCOMP: ("msg_id",),
    PUBREC: ("msg_id",),
    PUBREL: ("msg_id",),
    SUBSCRIBE: ("flags", "msg_id", "topic_name", "topic_id"),
    SUBACK: ("flags", "topic_id", "msg_id", "return_code"),
    UNSUBSCRIBE: ("flags", "msg_id", "topic_name", "topic_id"),
    UNSUBACK: ("msg_id",),
    PINGREQ: ("client_id",),
    DISCONNECT: ("duration",),
    WILLTOPICUPD: ("flags", "will_topic"),
    WILLTOPICRESP: ("return_code",),
    WILLMSGUPD: ("will_msg",),
    WILLMSGRESP: ("return_code",),
    ENCAPSULATED: ("ctrl", "node_id"),
}


# -- framing

def frame(msg_type: int, body: bytes = b"", long_length: bool = False) -> bytes:
    """Length field, message type and body. The 1-byte length serves up to 255
    bytes; the 3-byte form (0x01 and 16 bits) any length up to 65535, short
    ones included."""
    short_total = 2 + len(body)
    if not long_length and short_total <= 255:
        return bytes([short_total, msg_type]) + body
    total = 4 + len(body)
    if total > MAX_LENGTH:
        raise ValueError("an MQTT-SN message is at most 65535 bytes")
    return struct.pack(">BHB", 0x01, total, msg_type) + body


def header(data: bytes):
    """(message type, offset of the body, long length?) of a datagram whose
    length field equals its size; raises Malformed otherwise."""
    if len(data) < 2:
        raise Malformed("shorter than a length and a type")
    if data[0] == 0x01:
        if len(data) < 4:
            raise Malformed("3-byte length cut short")
        total = struct.unpack_from(">H", data, 1)[0]
        if total != len(data):
            raise Malformed("length field %d, datagram %d bytes" % (total, len(data)))
        return data[3], 4, True
    if data[0] == 0x00:
        raise Malformed("length field 0")
    if data[0] != len(data):
        raise Malformed("length field %d, datagram %d bytes" % (data[0], len(data)))
    return data[1], 2, False


# -- builders

def _u16(value: int) -> bytes:
    if not 0 <= value <= 0xFFFF:
        raise ValueError("16-bit field out of range: %r" % value)
    return struct.pack(">H", value)


def _text(value) -> bytes:
    return value.encode("utf-8") if isinstance(value, str) else bytes(value)


def encode_advertise(gw_id: int, duration: int, long_length=False) -> bytes:
    return frame(ADVERTISE, bytes([gw_id]) + _u16(duration), long_length)


def encode_searchgw(radius: int = 0, long_length=False) -> bytes:
    return frame(SEARCHGW, bytes([radius]), long_length)


def encode_gwinfo(gw_id: int, gw_address: bytes = b"", long_length=False) -> bytes:
    return frame(GWINFO, bytes([gw_id]) + gw_address, long_length)


def encode_connect(client_id, duration: int, clean_session=True, will=False, long_length=False,
                   protocol_id=PROTOCOL_ID) -> bytes:
    flags = make_flags(will=will, clean_session=clean_session)
    return frame(CONNECT, bytes([flags, protocol_id]) + _u16(duration) + _text(client_id),
                 long_length)


def encode_connack(return_code: int = ACCEPTED, long_length=False) -> bytes:
    return frame(CONNACK, bytes([return_code]), long_length)


def encode_register(topic_id: int, msg_id: int, topic_name, long_length=False) -> bytes:
    return frame(REGISTER, _u16(topic_id) + _u16(msg_id) + _text(topic_name), long_length)


def encode_regack(topic_id: int, msg_id: int, return_code: int = ACCEPTED, long_length=False) -> bytes:
    return frame(REGACK, _u16(topic_id) + _u16(msg_id) + bytes([return_code]), long_length)


def encode_publish(topic_id: int, msg_id: int, data: bytes, qos=0, topic_id_type=TOPIC_NORMAL,
                   dup=False, retain=False, long_length=False) -> bytes:
    flags = make_flags(dup=dup, qos=qos, retain=retain, topic_id_type=topic_id_type)
    return frame(PUBLISH, bytes([flags]) + _u16(topic_id) + _u16(msg_id) + bytes(data), long_length)


def encode_puback(topic_id: int, msg_id: int, return_code: int = ACCEPTED, long_length=False) -> bytes:
    return frame(PUBACK, _u16(topic_id) + _u16(msg_id) + bytes([return_code]), long_length)


def encode_msg_id_only(msg_type: int, msg_id: int, long_length=False) -> bytes:
    """PUBREC, PUBREL, PUBCOMP and UNSUBACK."""
    return frame(msg_type, _u16(msg_id), long_length)


def encode_subscribe(msg_id: int, topic_name=None, topic_id=None, qos=0, dup=False,
                     topic_id_type=None, long_length=False) -> bytes:
    if (topic_name is None) == (topic_id is None):
        raise ValueError("a SUBSCRIBE names a topic or a topic id")
    if topic_name is not None:
        kind = TOPIC_NORMAL if topic_id_type is None else topic_id_type
        what = _text(topic_name)
    else:
        kind = TOPIC_PREDEFINED if topic_id_type is None else topic_id_type
        what = _u16(topic_id)
    flags = make_flags(dup=dup, qos=qos, topic_id_type=kind)
    return frame(SUBSCRIBE, bytes([flags]) + _u16(msg_id) + what, long_length)


def encode_suback(topic_id: int, msg_id: int, return_code: int = ACCEPTED, qos=0, long_length=False) -> bytes:
    return frame(SUBACK, bytes([make_flags(qos=qos)]) + _u16(topic_id) + _u16(msg_id) + bytes([return_code]),
                 long_length)


def encode_pingreq(client_id=None, long_length=False) -> bytes:
    return frame(PINGREQ, b"" if client_id is None else _text(client_id), long_length)


def encode_pingresp(long_length=False) -> bytes:
    return frame(PINGRESP, b"", long_length)


def encode_disconnect(duration: Optional[int] = None, long_length=False) -> bytes:
    return frame(DISCONNECT, b"" if duration is None else _u16(duration), long_length)


def encode_willtopicreq(long_length=False) -> bytes:
    return frame(WILLTOPICREQ, b"", long_length)


def encode_willmsgreq(long_length=False) -> bytes:
    return frame(WILLMSGREQ, b"", long_length)


# -- decoding

def _need(body: bytes, size: int, what: str) -> None:
    if len(body) != size:
        raise Malformed("%s body is %d bytes, must be %d" % (what, len(body), size))


def _at_least(body: bytes, size: int, what: str) -> None:
    if len(body) < size:
        raise Malformed("%s body is %d bytes, needs at least %d" % (what, len(body), size))


def _utf8(raw: bytes, what: str) -> str:
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError as exc:
        raise Malformed("%s is not UTF-8" % what) from exc


def _unused_flags(p: Packet, used: int) -> None:
    if p.flags & ~used & 0xFF:
        p.violations.append("%s flags 0x%02X set bits the message does not use" % (p.name, p.flags))


def _return_code(p: Packet, code: int) -> None:
    if code > REJECTED_NOT_SUPPORTED:
        raise Malformed("%s return code 0x%02X is reserved" % (p.name, code))
    p.return_code = code


def _topic_type(p: Packet) -> None:
    if p.topic_id_type == 3:
        raise Malformed("%s topic id type 0b11 is reserved" % p.name)


def _d_advertise(p, b):
    _need(b, 3, "ADVERTISE")
    p.gw_id, p.duration = b[0], struct.unpack_from(">H", b, 1)[0]


def _d_searchgw(p, b):
    _need(b, 1, "SEARCHGW")
    p.radius = b[0]


def _d_gwinfo(p, b):
    _at_least(b, 1, "GWINFO")
    p.gw_id, p.gw_address = b[0], bytes(b[1:])


def _d_connect(p, b):
    _at_least(b, 5, "CONNECT")
    p.flags, p.protocol_id = b[0], b[1]
    p.duration = struct.unpack_from(">H", b, 2)[0]
    if p.protocol_id != PROTOCOL_ID:
        raise Malformed("CONNECT protocol id 0x%02X, must be 0x01" % p.protocol_id)
    raw = bytes(b[4:])
    if len(raw) > MAX_CLIENT_ID:
        raise Malformed("CONNECT client id is %d bytes, at most 23" % len(raw))
    p.client_id = _utf8(raw, "client id")
    _unused_flags(p, FLAG_WILL | FLAG_CLEAN_SESSION)


def _d_return_code_only(p, b):
    _need(b, 1, p.name)
    _return_code(p, b[0])


def _d_empty(p, b):
    _need(b, 0, p.name)


def _d_will_topic(p, b):
    # An empty WILLTOPIC (no flags either) deletes the will.
    if not b:
        return
    p.flags = b[0]
    if len(b) < 2:
        raise Malformed("%s has flags but no topic" % p.name)
    p.will_topic = _utf8(bytes(b[1:]), "will topic")
    _unused_flags(p, QOS_MASK | FLAG_RETAIN)


def _d_will_msg(p, b):
    p.will_msg = bytes(b)


def _d_register(p, b):
    _at_least(b, 5, "REGISTER")
    p.topic_id, p.msg_id = struct.unpack_from(">HH", b, 0)
    p.topic_name = _utf8(bytes(b[4:]), "topic name")


def _d_ack_with_topic(p, b):
    _need(b, 5, p.name)
    p.topic_id, p.msg_id = struct.unpack_from(">HH", b, 0)
    _return_code(p, b[4])


def _d_publish(p, b):
    _at_least(b, 5, "PUBLISH")
    p.flags = b[0]
    p.topic_id, p.msg_id = struct.unpack_from(">HH", b, 1)
    p.data = bytes(b[5:])
    _topic_type(p)
    _unused_flags(p, FLAG_DUP | QOS_MASK | FLAG_RETAIN | TOPIC_ID_TYPE_MASK)
    if p.qos in (0, -1) and p.msg_id != 0:
        p.violations.append("PUBLISH of QoS %d carries message id %d, must be 0" % (p.qos, p.msg_id))
    if p.qos in (1, 2) and p.msg_id == 0:
        p.violations.append("PUBLISH of QoS %d has message id 0" % p.qos)


def _d_msg_id_only(p, b):
    _need(b, 2, p.name)
    p.msg_id = struct.unpack_from(">H", b, 0)[0]


def _d_subscribe(p, b):
    _at_least(b, 4, p.name)
    p.flags = b[0]
    p.msg_id = struct.unpack_from(">H", b, 1)[0]
    _topic_type(p)
    rest = bytes(b[3:])
    if p.topic_id_type == TOPIC_NORMAL:
        p.topic_name = _utf8(rest, "topic name")
    elif p.topic_id_type == TOPIC_PREDEFINED:
        _need(rest, 2, "%s topic id" % p.name)
        p.topic_id = struct.unpack_from(">H", rest, 0)[0]
    else:
        _need(rest, 2, "%s short topic name" % p.name)
        p.topic_name = _utf8(rest, "short topic name")
    used = (FLAG_DUP | QOS_MASK | TOPIC_ID_TYPE_MASK) if p.msg_type == SUBSCRIBE else TOPIC_ID_TYPE_MASK
    _unused_flags(p, used)


def _d_suback(p, b):
    _need(b, 6, "SUBACK")
    p.flags = b[0]
    p.topic_id, p.msg_id = struct.unpack_from(">HH", b, 1)
    _return_code(p, b[5])
    _unused_flags(p, QOS_MASK)


def _d_pingreq(p, b):
    if b:
        if len(b) > MAX_CLIENT_ID:
            raise Malformed("PINGREQ client id is %d bytes, at most 23" % len(b))
        p.client_id = _utf8(bytes(b), "client id")


def _d_disconnect(p, b):
    if not b:
        return
    _need(b, 2, "DISCONNECT")
    p.duration = struct.unpack_from(">H", b, 0)[0]


def _d_encapsulated(p, b):
    _at_least(b, 1, "ENCAPSULATED")
    p.ctrl = b[0]
    # The wireless node id runs up to the encapsulated message; the standard
    # leaves its length to the forwarder, so the inner message is found by
    # trying each start and taking the first whose length field fits.
    for start in range(1, len(b)):
        try:
            inner = decode(bytes(b[start:]))
        except Malformed:
            continue
        p.node_id, p.inner = bytes(b[1:start]), inner
        return
    raise Malformed("ENCAPSULATED holds no MQTT-SN message")


_DECODERS = {
    ADVERTISE: _d_advertise, SEARCHGW: _d_searchgw, GWINFO: _d_gwinfo, CONNECT: _d_connect,
    CONNACK: _d_return_code_only, WILLTOPICREQ: _d_empty, WILLTOPIC: _d_will_topic,
    WILLMSGREQ: _d_empty, WILLMSG: _d_will_msg, REGISTER: _d_register, REGACK: _d_ack_with_topic,
    PUBLISH: _d_publish, PUBACK: _d_ack_with_topic, PUBCOMP: _d_msg_id_only, PUBREC: _d_msg_id_only,
    PUBREL: _d_msg_id_only, SUBSCRIBE: _d_subscribe, SUBACK: _d_suback, UNSUBSCRIBE: _d_subscribe,
    UNSUBACK: _d_msg_id_only, PINGREQ: _d_pingreq, PINGRESP: _d_empty, DISCONNECT: _d_disconnect,
    WILLTOPICUPD: _d_will_topic, WILLTOPICRESP: _d_return_code_only, WILLMSGUPD: _d_will_msg,
    WILLMSGRESP: _d_return_code_only, ENCAPSULATED: _d_encapsulated,
}


def decode(data: bytes) -> Packet:
    """The message of one datagram; raises Malformed when it is not one."""
    data = bytes(data)
    msg_type, offset, long_length = header(data)
    decoder = _DECODERS.get(msg_type)
    if decoder is None:
        raise Malformed("message type 0x%02X is reserved" % msg_type)
    packet = Packet(msg_type=msg_type, length=len(data), long_length=long_length)
    decoder(packet, data[offset:])
    return packet
