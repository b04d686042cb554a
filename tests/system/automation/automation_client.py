"""Requests of an app to qhb's categories and triggers, relayed as the cloud
relays them: an outer frame of type 27 on "$r/{gateway id}" sent by the
platform stand-in, the answer read from its record of "$s/{gateway id}"
(outer type 28). Also the binary bodies of triggers and their frames."""

import struct
import sys
import os
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "plugin"))

from tools.harness.qhb_process import wait_until  # noqa: E402
from tools.platform.zarni_platform import protocol  # noqa: E402

REQUEST_OUTER, ANSWER_OUTER = 27, 28
CATEGORY_ADD, CATEGORY_DEL, CATEGORY_GET, CATEGORY_UPDATE = 53, 55, 57, 59
CATEGORY_DEVICE_ADD, CATEGORY_DEVICE_DEL, CATEGORY_DEVICE_GET, CATEGORY_DATAPOINT_SET = 63, 65, 67, 69
TRIGGER_ADD, TRIGGER_DEL, TRIGGER_UPDATE, TRIGGER_GET = 83, 85, 87, 89
TRIGGER_EXECUTE, TRIGGER_ADD_AND_LINK, TRIGGER_BATCH_DEL, TRIGGER_BATCH_UPDATE = 91, 93, 95, 97


def u8(v):
    return struct.pack(">B", v)


def u16(v):
    return struct.pack(">H", v)


def u32(v):
    return struct.pack(">I", v)


def utf(text):
    data = text.encode()
    return u16(len(data)) + data


def short(data):
    data = data.encode() if isinstance(data, str) else data
    return u8(len(data)) + data


def frame(kind, body):
    return u8(kind) + u16(len(body)) + body


def entries(*points):
    """V2 entries of (index, type, value) triples."""
    return b"".join(protocol.encode_entry(protocol.DataPoint(i, t, v)) for i, t, v in points)


def datapoint_action(mac_hex, product_id, *points):
    return frame(1, short(bytes.fromhex(mac_hex)) + short(product_id) + entries(*points))


def category_action(category_id, products):
    """products: [(product_id, [(index, type, value), ...])]."""
    body = u32(category_id) + u8(len(products))
    for product_id, points in products:
        data = entries(*points)
        entry = short(product_id) + (u16(len(data)) + data if data else b"")
        body += u16(len(entry)) + entry
    return frame(2, body)


def linkage_action(*ids):
    return frame(3, u8(len(ids)) + b"".join(u32(i) for i in ids))


def linkage_condition(mac_hex, product_id, compare, *points):
    return frame(4, short(bytes.fromhex(mac_hex)) + short(product_id) + u8(compare) + entries(*points))


def delay_trigger_condition(delay, last=0):
    return frame(7, u32(delay) + u32(last))


def trigger_body(name, enable=True, conditions=(), actions=(), extend=b""):
    return (u8(1 if enable else 0) + utf(name) + u16(len(extend)) + extend + u8(len(conditions)) +
            b"".join(conditions) + u8(len(actions)) + b"".join(actions))


class Relay:
    """One app's requests through the cloud relay, one at a time."""

    def __init__(self, platform, gateway_id):
        self.platform = platform
        self.gateway_id = gateway_id
        self.request_number = 0

    def send(self, request_type, body, topic_id=None, outer=REQUEST_OUTER):
        self.request_number += 1
        head = u32(self.request_number) + u16(self.request_number & 0xFFFF)
        inner = u16(request_type) + u16(len(head) + len(body)) + head + body
        payload = u16(outer) + u16(len(inner)) + inner
        self.platform.send_raw("$r/%d" % (topic_id or self.gateway_id), payload)
        return head

    def answers(self, since=0):
        records = self.platform.received(topic="$s/%d" % self.gateway_id, since=since)
        return [r.payload for r in records]

    def ask(self, request_type, body, timeout=15):
        """The answer's bytes after its head; its types and head are checked."""
        since = self.platform.last_seq()
        head = self.send(request_type, body)

        def answered():
            for payload in self.answers(since):
                if payload[8:14] == head:
                    return payload
            return None

        payload = wait_until(answered, timeout, 0.05, what="answer to request %d" % request_type)
        outer_type, outer_length, inner_type, inner_length = struct.unpack(">HHHH", payload[:8])
        assert outer_type == ANSWER_OUTER and outer_length == len(payload) - 4
        assert inner_type == request_type + 1 and inner_length == len(payload) - 8
        return payload[14:]

    def wait_ready(self, timeout=30):
        """Until the gateway answers relayed requests (it subscribes once online)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self.ask(TRIGGER_GET, b"", timeout=1)
            except AssertionError:
                if time.monotonic() > deadline:
                    raise


def parse_id_answer(answer):
    result, = struct.unpack(">B", answer[:1])
    return result, struct.unpack(">I", answer[1:5])[0] if len(answer) >= 5 else None


def parse_trigger_list(answer):
    """[(id, enable, name, record bytes)]."""
    assert answer[0] == 0
    count, at, records = answer[1], 2, []
    for _ in range(count):
        length, = struct.unpack(">H", answer[at:at + 2])
        record = answer[at + 2:at + 2 + length]
        trigger_id, enable, name_length = struct.unpack(">IBH", record[:7])
        records.append((trigger_id, enable, record[7:7 + name_length].decode(), record))
        at += 2 + length
    assert at == len(answer)
    return records


def parse_category_list(answer):
    """{id: (type, name, parent, sorted child ids, extend data)}; the order of
    the list and of the children is that of the gateway's memory."""
    assert answer[0] == 0
    count, = struct.unpack(">H", answer[1:3])
    at, categories = 3, {}
    for _ in range(count):
        category_id, kind, name_length = struct.unpack(">IBH", answer[at:at + 7])
        at += 7
        name = answer[at:at + name_length].decode()
        at += name_length
        parent, children = struct.unpack(">IH", answer[at:at + 6])
        at += 6
        child_ids = sorted(struct.unpack(">%dI" % children, answer[at:at + 4 * children]))
        at += 4 * children
        extend_length, = struct.unpack(">H", answer[at:at + 2])
        categories[category_id] = (kind, name, parent, child_ids, answer[at + 2:at + 2 + extend_length])
        at += 2 + extend_length
    return categories
