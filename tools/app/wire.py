"""Big-endian reading and writing with every length checked against the bytes left."""

import struct


class Reader:
    """Reads fields off a byte string; raises `error` (a ValueError subclass)
    when a field would run past the end."""

    def __init__(self, raw: bytes, what: str, error=ValueError):
        self.raw, self.pos, self.what, self.error = bytes(raw), 0, what, error

    @property
    def left(self) -> int:
        return len(self.raw) - self.pos

    def take(self, size: int) -> bytes:
        if size < 0 or self.pos + size > len(self.raw):
            raise self.error("%s: %d bytes wanted at byte %d, %d left" % (self.what, size, self.pos, self.left))
        out = self.raw[self.pos:self.pos + size]
        self.pos += size
        return out

    def u8(self) -> int:
        return self.take(1)[0]

    def u16(self) -> int:
        return struct.unpack(">H", self.take(2))[0]

    def u32(self) -> int:
        return struct.unpack(">I", self.take(4))[0]

    def lv8(self) -> bytes:
        return self.take(self.u8())

    def lv16(self) -> bytes:
        return self.take(self.u16())

    def text8(self) -> str:
        return self.decode(self.lv8())

    def text16(self) -> str:
        return self.decode(self.lv16())

    def decode(self, raw: bytes) -> str:
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError as exc:
            raise self.error("%s: text is not UTF-8" % self.what) from exc

    def rest(self) -> bytes:
        return self.take(self.left)

    def end(self) -> None:
        if self.left:
            raise self.error("%s: %d bytes after the last field" % (self.what, self.left))


def u8(value: int) -> bytes:
    return struct.pack(">B", value)


def u16(value: int) -> bytes:
    return struct.pack(">H", value)


def u32(value: int) -> bytes:
    return struct.pack(">I", value)


def lv8(raw) -> bytes:
    raw = raw.encode("utf-8") if isinstance(raw, str) else bytes(raw)
    return u8(len(raw)) + raw


def lv16(raw) -> bytes:
    raw = raw.encode("utf-8") if isinstance(raw, str) else bytes(raw)
    return u16(len(raw)) + raw
