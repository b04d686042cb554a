"""Frames of the hub control protocol: "!", one compact JSON object, "$".

The protocol has no length field, so the reader finds the end of an object by
following its braces and strings; a "$" inside a JSON string therefore does not
end a frame. Whatever cannot be a frame is reported and skipped, and every
buffer is bounded so that a peer cannot make the service grow without limit.
"""

import json

DEFAULT_MAX_FRAME = 64 * 1024

_START = ord("!")
_END = ord("$")
_WHITESPACE = frozenset(b" \t\r\n")


def encode(message):
    """Returns the frame of one message (a dict) as bytes."""
    # A "$" or "!" in a name goes out raw, as a hub sends it: JSON needs no
    # escape for either, and a reader must follow the strings to find the end.
    text = json.dumps(message, ensure_ascii=False, separators=(",", ":"))
    return b"!" + text.encode("utf-8") + b"$"


class FrameScanner:
    """Cuts frames out of a byte stream fed in arbitrary pieces.

    `feed` returns a list of events: ("frame", dict, raw bytes) for a complete
    frame holding a JSON object, ("malformed", reason, raw bytes) for anything
    skipped. White space between frames is ignored silently.
    """

    _IDLE, _OBJECT, _AFTER, _SKIP = range(4)

    def __init__(self, max_frame=DEFAULT_MAX_FRAME):
        self._max = max_frame
        self._mode = self._IDLE
        self._buf = bytearray()
        self._garbage = bytearray()
        self._depth = 0
        self._in_string = False
        self._escape = False

    def feed(self, data):
        events = []
        for byte in data:
            self._step(byte, events)
        return events

    def pending(self):
        """Bytes held back while waiting for the rest of a frame."""
        return len(self._buf) + len(self._garbage)

    def _step(self, byte, events):
        mode = self._mode
        if mode == self._IDLE:
            self._idle(byte, events)
        elif mode == self._OBJECT:
            self._object(byte, events)
        elif mode == self._AFTER:
            self._after(byte, events)
        else:
            self._skip(byte, events)

    def _idle(self, byte, events):
        if byte == _START:
            self._flush_garbage(events)
            self._begin_frame()
            return
        if not self._garbage and byte in _WHITESPACE:
            return
        self._garbage.append(byte)
        if len(self._garbage) > self._max:
            self._flush_garbage(events)

    def _begin_frame(self):
        self._mode = self._OBJECT
        self._buf = bytearray(b"!")
        self._depth = 0
        self._in_string = False
        self._escape = False

    def _object(self, byte, events):
        self._buf.append(byte)
        if len(self._buf) > self._max:
            self._fail(events, "frame longer than %d bytes" % self._max)
            self._mode = self._SKIP
            return
        if self._in_string:
            self._string_byte(byte)
            return
        if self._depth == 0:
            self._first_byte(byte, events)
            return
        self._structure_byte(byte, events)

    def _string_byte(self, byte):
        if self._escape:
            self._escape = False
        elif byte == ord("\\"):
            self._escape = True
        elif byte == ord('"'):
            self._in_string = False

    def _first_byte(self, byte, events):
        if byte in _WHITESPACE:
            return
        if byte == ord("{"):
            self._depth = 1
            return
        self._buf.pop()
        self._fail(events, "frame does not hold a JSON object")
        self._mode = self._IDLE
        self._idle(byte, events)

    def _structure_byte(self, byte, events):
        if byte == ord('"'):
            self._in_string = True
        elif byte in (ord("{"), ord("[")):
            self._depth += 1
        elif byte in (ord("}"), ord("]")):
            self._depth -= 1
            if self._depth == 0:
                self._mode = self._AFTER
        elif byte in (_START, _END):
            # Neither byte can stand outside a string in JSON: the frame was cut
            # short, and the byte may begin or end the next one.
            self._buf.pop()
            self._fail(events, "frame cut short")
            self._mode = self._IDLE
            if byte == _START:
                self._idle(byte, events)

    def _after(self, byte, events):
        if byte in _WHITESPACE:
            self._buf.append(byte)
            return
        if byte != _END:
            self._fail(events, "object not followed by '$'")
            self._mode = self._IDLE
            self._idle(byte, events)
            return
        self._buf.append(byte)
        self._finish(events)
        self._mode = self._IDLE

    def _skip(self, byte, events):
        if byte == _END:
            self._mode = self._IDLE
        elif byte == _START:
            self._mode = self._IDLE
            self._idle(byte, events)

    def _finish(self, events):
        raw = bytes(self._buf)
        self._buf = bytearray()
        body = raw[1:-1].strip()
        try:
            message = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as exc:
            events.append(("malformed", "not valid JSON: %s" % exc, raw))
            return
        if not isinstance(message, dict):
            events.append(("malformed", "not a JSON object", raw))
            return
        events.append(("frame", message, raw))

    def _fail(self, events, reason):
        events.append(("malformed", reason, bytes(self._buf)))
        self._buf = bytearray()

    def _flush_garbage(self, events):
        if self._garbage.strip():
            events.append(("malformed", "bytes outside a frame", bytes(self._garbage)))
        self._garbage = bytearray()
