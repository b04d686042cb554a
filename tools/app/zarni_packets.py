"""The "zarni" discovery packets that share the UDP port with MQTT-SN.

Header: the five letters "zarni", a version byte, a 16-bit extension length
and the extension, the 16-bit packet type, the 16-bit payload length and the
payload; big-endian. A datagram is one packet only when it is at least 12
bytes long and exactly header plus extension plus payload.
"""

import struct
from dataclasses import dataclass, field
from typing import List, Optional

from .wire import Reader, lv16, u16

MAGIC = b"zarni"
HEADER_VERSION = 1
MIN_LENGTH = 12

DEVICEDETECTED = 1
DEVICERESPONSE = 2
CONNECTREQUEST = 3
NAMES = {DEVICEDETECTED: "DEVICEDETECTED", DEVICERESPONSE: "DEVICERESPONSE", CONNECTREQUEST: "CONNECTREQUEST"}

PROTOCOL_VERSION = 6
FRAME_PID_AND_MAC = 1
FRAME_PID_ONLY = 2
MAX_MAC = 32


class Malformed(ValueError):
    """Not a "zarni" packet, or a payload that breaks its layout."""


@dataclass
class ZarniPacket:
    packet_type: int
    payload: bytes
    version: int = HEADER_VERSION
    extension: bytes = b""
    fields: dict = field(default_factory=dict)
    violations: List[str] = field(default_factory=list)

    @property
    def name(self) -> str:
        return NAMES.get(self.packet_type, "type %d" % self.packet_type)

    def describe(self) -> dict:
        out = {"type": self.name, "version": self.version, "payload": self.payload.hex()}
        if self.extension:
            out["extension"] = self.extension.hex()
        out.update(self.fields)
        if self.violations:
            out["violations"] = list(self.violations)
        return out


def encode(packet_type: int, payload: bytes, version: int = HEADER_VERSION, extension: bytes = b"") -> bytes:
    return MAGIC + bytes([version]) + lv16(extension) + u16(packet_type) + lv16(payload)


def is_zarni(data: bytes) -> bool:
    return data[:5] == MAGIC


def decode(data: bytes) -> ZarniPacket:
    data = bytes(data)
    if len(data) < MIN_LENGTH:
        raise Malformed("%d bytes, a packet has at least 12" % len(data))
    if data[:5] != MAGIC:
        raise Malformed("no \"zarni\" magic")
    ext_len = struct.unpack_from(">H", data, 6)[0]
    if 12 + ext_len > len(data):
        raise Malformed("extension length %d runs past the datagram" % ext_len)
    packet_type, payload_len = struct.unpack_from(">HH", data, 8 + ext_len)
    if ext_len + payload_len + 12 != len(data):
        raise Malformed("lengths %d + %d + 12 differ from the datagram's %d bytes"
                        % (ext_len, payload_len, len(data)))
    packet = ZarniPacket(packet_type, data[12 + ext_len:], data[5], data[8:8 + ext_len])
    parser = _PARSERS.get(packet_type)
    if parser is not None:
        parser(packet)
    return packet


# -- payloads

def device_detected(packet_id: int, port: int, product_id: str, mac: Optional[bytes] = None,
                    frame_type: Optional[int] = None, version: int = PROTOCOL_VERSION,
                    reserved: Optional[int] = None) -> bytes:
    """A probe for devices: frame type 1 names product and MAC, 2 the product only.
    The reserved field carries the length of what follows it, as the gateway's
    own probe does."""
    pid = product_id.encode("utf-8")
    if frame_type is None:
        frame_type = FRAME_PID_ONLY if mac is None else FRAME_PID_AND_MAC
    tail = lv16(pid)
    if frame_type == FRAME_PID_AND_MAC:
        tail += lv16(bytes(mac or b""))
    if reserved is None:
        reserved = len(tail)
    payload = u16(packet_id) + bytes([version]) + u16(port) + bytes([frame_type]) + u16(reserved) + tail
    return encode(DEVICEDETECTED, payload)


def connect_request(packet_id: int, port: int, gateway_id: int, version: int = PROTOCOL_VERSION) -> bytes:
    return encode(CONNECTREQUEST, u16(packet_id) + bytes([version]) + u16(port) + bytes([gateway_id]))


def device_response(packet_id: int, port: int, product_id: str, mac: bytes) -> bytes:
    """What a device answers to a probe (for scripted devices in tests)."""
    pid = product_id.encode("utf-8")
    body = lv16(pid) + lv16(bytes(mac))
    payload = u16(packet_id) + bytes([PROTOCOL_VERSION, 0]) + u16(port) + bytes([FRAME_PID_AND_MAC]) \
        + u16(len(body)) + body
    return encode(DEVICERESPONSE, payload)


def _parse_detected(p: ZarniPacket) -> None:
    r = Reader(p.payload, "DEVICEDETECTED", Malformed)
    f = p.fields
    f["packet_id"], f["protocol_version"], f["port"] = r.u16(), r.u8(), r.u16()
    f["frame_type"], f["reserved"] = r.u8(), r.u16()
    if f["frame_type"] in (FRAME_PID_AND_MAC, FRAME_PID_ONLY):
        f["product_id"] = r.text16()
        if f["frame_type"] == FRAME_PID_AND_MAC:
            f["mac"] = r.lv16().hex().upper()
        r.end()


def _parse_response(p: ZarniPacket) -> None:
    r = Reader(p.payload, "DEVICERESPONSE", Malformed)
    f = p.fields
    f["packet_id"], f["protocol_version"], f["zero"], f["port"] = r.u16(), r.u8(), r.u8(), r.u16()
    f["frame_type"], f["body_length"] = r.u8(), r.u16()
    pid = r.lv16()
    mac = r.lv16()
    r.end()
    f["product_id"], f["mac"] = r.decode(pid), mac.hex().upper()
    if f["protocol_version"] != PROTOCOL_VERSION:
        raise Malformed("DEVICERESPONSE protocol version %d" % f["protocol_version"])
    if f["frame_type"] != FRAME_PID_AND_MAC:
        raise Malformed("DEVICERESPONSE frame type %d" % f["frame_type"])
    if f["body_length"] != len(pid) + len(mac) + 4:
        raise Malformed("DEVICERESPONSE length field %d, product id and MAC take %d"
                        % (f["body_length"], len(pid) + len(mac) + 4))
    if len(mac) > MAX_MAC:
        raise Malformed("DEVICERESPONSE MAC of %d bytes" % len(mac))
    if f["zero"] != 0:
        p.violations.append("DEVICERESPONSE byte 3 is %d, not 0" % f["zero"])
    if p.version != HEADER_VERSION:
        p.violations.append("header version %d, the gateway sends 1" % p.version)
    if p.extension:
        p.violations.append("an extension of %d bytes, the gateway sends none" % len(p.extension))


def _parse_connect_request(p: ZarniPacket) -> None:
    r = Reader(p.payload, "CONNECTREQUEST", Malformed)
    f = p.fields
    f["packet_id"], f["protocol_version"], f["port"], f["gateway_id"] = r.u16(), r.u8(), r.u16(), r.u8()
    r.end()


_PARSERS = {DEVICEDETECTED: _parse_detected, DEVICERESPONSE: _parse_response,
            CONNECTREQUEST: _parse_connect_request}
