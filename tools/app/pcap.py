"""A pcap file of UDP datagrams (raw IPv4 link type), so that the traffic of
the stand-in can be read by other tools, Wireshark's dissectors among them."""

import struct
import threading
import time

LINKTYPE_RAW = 101


def _checksum(header: bytes) -> int:
    total = sum(struct.unpack(">%dH" % (len(header) // 2), header))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ip_udp(src: tuple, dst: tuple, payload: bytes) -> bytes:
    """An IPv4 packet holding one UDP datagram (UDP checksum 0: none)."""
    udp = struct.pack(">HHHH", src[1], dst[1], 8 + len(payload), 0) + payload
    head = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 64, 17, 0,
                       bytes(map(int, src[0].split("."))), bytes(map(int, dst[0].split("."))))
    head = head[:10] + struct.pack(">H", _checksum(head)) + head[12:]
    return head + udp


class PcapWriter:
    def __init__(self, path: str):
        self._lock = threading.Lock()
        self._file = open(path, "wb")
        self._file.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, LINKTYPE_RAW))
        self._file.flush()

    def write(self, src: tuple, dst: tuple, payload: bytes, when: float = None) -> None:
        packet = ip_udp(src, dst, bytes(payload))
        when = time.time() if when is None else when
        with self._lock:
            if self._file is None:
                return
            self._file.write(struct.pack("<IIII", int(when), int((when % 1) * 1e6), len(packet), len(packet)))
            self._file.write(packet)
            self._file.flush()

    def close(self) -> None:
        with self._lock:
            if self._file is not None:
                self._file.close()
                self._file = None
