"""The app stand-in's gateway requests against a scripted gateway (the hub's
role, written in the test with plain struct packing from the layouts of the
requests and answers) over real UDP sockets on loopback: one request of each
kind, sub-device sessions on their own topics and through the operation
topics, events, transparent messages both ways, and hostile answers."""

import hashlib
import json
import os
import struct
import subprocess
import sys

import pytest
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from scripted_device import (ADVERTISE, IV, MAC, frame, opened, pair_and_open, seal, unframe,  # noqa: E402
                             unseal)
from tools.app.app_client import AppStandin  # noqa: E402
from tools.app.local_topics import GW_RESULT as RESULT_TYPE  # noqa: E402
from tools.common.process import tools_env  # noqa: E402

PID = "pidA"
REF = bytes([6]) + bytes.fromhex(MAC) + bytes([4]) + PID.encode()
# Gateway topics of a session that named the gateway range from 200 on.
MODULE, RESULT, EVENT, SUBDEVICE, OPERATION, OPERATION_RESULT = 200, 201, 202, 203, 204, 205
CLIENT_ID = b"c123"
RECORD = (b"\x00\x00" + bytes([0x11, 6]) + REF + bytes.fromhex("010001" "00" "020002" "0004" "030001" "01")
          + bytes([4]) + struct.pack(">HIBB", 6 + len(CLIENT_ID), 100001, 2, len(CLIENT_ID)) + CLIENT_ID)
ENTRY = struct.pack(">HH", 2, len(RECORD)) + RECORD
DEVICE = {"state": 1, "paired": 1, "mac": MAC, "product_id": PID, "device_id": 100001, "client_id": "c123"}


def lv16(raw):
    return struct.pack(">H", len(raw)) + raw


QUERY = b'{"par":{"dpid":["pidA"]}}'


@pytest.mark.parametrize("call,request_type,request_id,request_tail,answer_tail,expected", [
    (lambda app: app.search_devices(flag=0, offset=2, limit=1, include=[PID]), 18, SUBDEVICE,
     bytes.fromhex("010001" "00" "020004" "0002" "0001") + b"\xff" + struct.pack(">H", len(QUERY) + 2) + lv16(QUERY),
     b"\x00\x00\x05" + ENTRY, {"result": 0, "count": 5}),
    (lambda app: app.pair_device(MAC, PID), 20, SUBDEVICE, REF, bytes.fromhex("00" "000186a1"),
     {"result": 0, "device_id": 100001}),
    (lambda app: app.unpair_device(MAC, PID), 24, SUBDEVICE, REF, b"\x02", {"result": 2}),
    (lambda app: app.get_attribute(MAC, PID), 26, SUBDEVICE, b"\x01" + REF, b"\x00\x01\x01" + lv16(b"Hall"),
     {"attributes": [{"id": 1, "name": "Hall"}]}),
    (lambda app: app.set_device_name(MAC, PID, "Hall"), 28, SUBDEVICE, REF + b"\x01\x01" + lv16(b"Hall"), b"\x00",
     {"result": 0}),
    (lambda app: app.list_devices(), 33, SUBDEVICE, b"", b"\x00\x00\x01" + ENTRY, {"count": 1}),
    (lambda app: app.get_device_tickets([(MAC, PID)]), 35, SUBDEVICE, b"\x00\x01\x01\x00\x0c" + REF,
     b"\x00\x01\x01\x00\x0c" + REF + bytes.fromhex("04" "0000abcd"),
     {"items": [{"mac": MAC, "product_id": PID, "ticket": 0xABCD}]}),
    (lambda app: app.send_transparent(1, "hi"), 104, MODULE, b"\x01" + lv16(b"hi"), b"\x00", {"result": 0}),
], ids=["search", "pair", "unpair", "attribute-get", "attribute-set", "devices", "tickets", "transparent"])
def test_each_request_reaches_the_gateway_and_its_answer_is_read(apps, device, pool, call, request_type,
                                                                  request_id, request_tail, answer_tail, expected):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1")
    opened(app, device, pool)
    result = pool.submit(call, app)
    assert device.serve_gateway(request_id, RESULT, request_type, answer_tail) == request_tail
    got = result.result(10)
    assert {k: got[k] for k in expected} == expected
    if request_type in (18, 33):
        assert [{k: d[k] for k in DEVICE} for d in got["devices"]] == [DEVICE]
    assert app.refused() == []


def test_an_answer_with_another_message_id_is_not_taken_for_the_request(apps, device, pool):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1")
    opened(app, device, pool)
    result = pool.submit(app.pair_device, MAC, PID)
    payload_type, payload = device.read_gateway(SUBDEVICE)
    stale = struct.pack(">IH", struct.unpack(">I", payload[:4])[0] ^ 1, struct.unpack(">H", payload[4:6])[0])
    device.send_gateway(RESULT, 21, stale + b"\x02")
    device.send_gateway(RESULT, 21, payload[:6] + bytes.fromhex("00" "00000007"))
    assert result.result(10)["device_id"] == 7


def test_a_held_socket_is_left_to_its_holder_who_hands_over_what_it_reads(apps, device, pool):
    """A client that times its own round trips: the request built and not
    sent is the one the gateway reads; while the socket is held the receive
    thread reads none of the answers, what the holder delivers is recorded
    and parsed, and once given back the thread reads again."""
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1")
    opened(app, device, pool)
    datagram = app.gateway_request_datagram(33, struct.pack(">IH", 0xA1B2C3D4, 9))
    since = apps.seq
    with apps.held(app) as sock:
        sock.sendto(datagram, app.link().address)
        assert device.serve_gateway(SUBDEVICE, RESULT, 33, b"\x00\x00\x01" + ENTRY) == b""
        sock.settimeout(5)
        # The gateway's acknowledgement of the request, then the answer.
        received = [sock.recvfrom(65535) for _ in range(2)]
        assert app.records(since) == []
        for data, sender in received:
            apps.deliver(app, data, sender)
    answers = app.frames(RESULT_TYPE, since)
    assert [(a["payload_type"], a["parsed"]["msg_id"], a["parsed"]["seq"], a["parsed"]["count"]) for a in answers] \
        == [(34, 0xA1B2C3D4, 9, 1)]
    listed = pool.submit(app.list_devices)
    device.serve_gateway(SUBDEVICE, RESULT, 33, b"\x00\x00\x01" + ENTRY)
    assert listed.result(10)["count"] == 1
    assert app.refused() == []


def handshake(app, device, pool, request_tail, topic_ids="auto"):
    """The sub-device handshake served; (sub-session id, its key)."""
    sub_id, sub_key = bytes.fromhex("0011223344556677"), bytes(range(16))
    answer = pool.submit(app.handshake_device, MAC, PID, topic_ids)
    assert device.serve_gateway(SUBDEVICE, RESULT, 22, b"\x00" + sub_id + sub_key) == request_tail
    got = answer.result(10)
    assert got["result"] == 0 and got["session_id"] == sub_id.hex() and got["session_key"] == sub_key.hex()
    return sub_id, hashlib.md5(sub_key).digest()


def serve_session_set(device, request_id, result_id, key, id_type):
    """A sub-device's datapoint set answered 0 on its own topics."""
    topic_id, data = device.next_publish()
    assert topic_id == request_id
    kind, request = unframe(unseal(key, data))
    assert kind == 12 and request[6:] == bytes.fromhex("60" "010001" "01")
    device.publish(result_id, seal(key, frame(13, request[:6] + b"\x00")), id_type=id_type)


def send_operation_result(device, ident, packet_type, packet):
    """Payload type 38: the sub-session id in hex, packet payload length,
    local topic type, packet length, packet."""
    body = bytes([len(ident)]) + ident.encode() + struct.pack(">HHH", len(packet) + 4, packet_type, len(packet))
    device.send_gateway(OPERATION_RESULT, 38, body + packet)


def test_sub_device_session_on_topics_the_gateway_subscribes_and_through_the_operation_topics(apps, device, pool):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1")
    opened(app, device, pool)
    # The session's gateway topics were agreed by id: the handshake names no range.
    sub_id, key = handshake(app, device, pool, REF)
    ident = sub_id.hex()
    result_id, _ = device.register(device.topic("datapoint/set/result", ident))
    set_id, _ = device.subscribe(device.topic("datapoint/set", ident))
    on_topic = pool.submit(app.subdevice_set_datapoints, ident, [{"index": 1, "type": "bool", "value": 1}])
    serve_session_set(device, set_id, result_id, key, 0)
    assert (on_topic.result(10)["result"], on_topic.result()["via"]) == (0, "topic")
    # The same request through the operation topic: session id, packet
    # payload length, local topic type, packet length, packet.
    wrapped = pool.submit(app.subdevice_set_datapoints, ident, [{"index": 1, "type": "bool", "value": 0}],
                          via="operation")
    _, payload = device.read_gateway(OPERATION)
    assert payload[:9] == b"\x08" + sub_id
    outer, packet_type, length = struct.unpack(">HHH", payload[9:15])
    packet = payload[15:]
    assert (outer, packet_type, length, packet[6:]) == (len(packet) + 4, 12, len(packet),
                                                         bytes.fromhex("60" "010001" "00"))
    answer = packet[:6] + b"\x00"
    send_operation_result(device, ident, 13, answer)
    assert wrapped.result(10)["result"] == 0 and wrapped.result()["via"] == "operation"
    # A probe has no topic of its own in a sub-device session.
    probe = pool.submit(app.subdevice_probe, ident, [1])
    _, payload = device.read_gateway(OPERATION)
    packet = payload[15:]
    assert struct.unpack(">H", payload[11:13])[0] == 102 and packet[6:] == bytes.fromhex("00" "01" "01")
    answer = packet[:6] + bytes.fromhex("00" "60" "010001" "01")
    send_operation_result(device, ident, 103, answer)
    assert probe.result(10)["datapoints"] == [{"index": 1, "type": "byte", "value": 1}]
    assert app.refused() == []


def test_sub_device_syncs_arrive_on_its_topic_and_through_the_operation_result(apps, device, pool):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1")
    opened(app, device, pool)
    sub_id, key = handshake(app, device, pool, REF)
    ident = sub_id.hex()
    sync_id, _ = device.register(device.topic("datapoint/sync", ident))
    since = apps.seq
    device.publish(sync_id, seal(key, frame(11, bytes.fromhex("00000005" "60" "010001" "01"))))
    assert app.wait_subdevice_sync(ident, since)["datapoints"] == [{"index": 1, "type": "byte", "value": 1}]
    since = apps.seq
    sync = bytes.fromhex("00000006" "60" "010001" "00")
    send_operation_result(device, ident, 11, sync)
    got = app.wait_subdevice_sync(ident, since)
    assert (got["tick"], got["datapoints"]) == (6, [{"index": 1, "type": "byte", "value": 0}])


def test_sub_device_session_on_the_ids_named_in_the_handshake(apps, device, pool):
    # Gateway topics taken by name: the gateway reads a topic range from the handshake.
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1", gateway_range=(0, 0))
    opened(app, device, pool)
    session = device.session_id.hex()
    subdevice, _ = device.subscribe("$zarni/gateway/%s/subdevice" % session)
    result, _ = device.register("$zarni/gateway/session/%s/result" % session)
    sub_id, sub_key = bytes.fromhex("8899aabbccddeeff"), bytes(range(16, 32))
    answer = pool.submit(app.handshake_device, MAC, PID)
    assert device.serve_gateway(subdevice, result, 22, b"\x00" + sub_id + sub_key, id_type=0) == \
        REF + bytes.fromhex("01" "0004" "03e8" "000c")
    assert answer.result(10)["subsession"]["topic_ids"] == [1000, 12]
    on_ids = pool.submit(app.subdevice_set_datapoints, sub_id.hex(), [{"index": 1, "type": "bool", "value": 1}])
    serve_session_set(device, 1000 + 3, 1000 + 7, hashlib.md5(sub_key).digest(), 1)
    assert on_ids.result(10)["result"] == 0
    # The next handshake's range does not overlap the first.
    second = pool.submit(app.handshake_device, "010203040506", "pidB")
    _, payload = device.read_gateway(subdevice)
    assert payload[-7:] == bytes.fromhex("01" "0004" "03f4" "000c")
    device.send_gateway(result, 23, payload[:6] + b"\x02", id_type=0)
    assert second.result(10)["result"] == 2
    assert len(app.subdevice_sessions()) == 1


def test_device_events_of_both_kinds_reach_the_app(apps, device, pool):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1")
    opened(app, device, pool)
    since = apps.seq
    state = REF + b"\x01"
    device.send_gateway(EVENT, 32, struct.pack(">IBBH", 9, 1, 6, len(state)) + state)
    opt = bytes.fromhex("00" "00" "02" "03") + b"\x02ok"
    device.send_gateway(EVENT, 32, struct.pack(">IBBH", 10, 1, 7, len(opt)) + opt)
    assert app.wait_event(6, since) == {"tick": 9, "kind": 6, "mac": MAC, "product_id": PID, "state": 1}
    assert app.wait_event(7, since) == {"tick": 10, "kind": 7, "mac": "", "product_id": "", "opt_type": 2,
                                        "opt_code": 3, "message": "ok"}
    assert [e["kind"] for e in app.events(since=since)] == [6, 7]


@pytest.mark.parametrize("options,answered", [({}, 0), ({"transparent_result": 1}, 1),
                                              ({"answer_transparent": False}, None)])
def test_transparent_messages_from_the_gateway_are_answered(apps, device, pool, options, answered):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1", **options)
    opened(app, device, pool)
    since = apps.seq
    device.send_gateway(RESULT, 102, struct.pack(">IHB", 77, 0, 1) + lv16(b'{"a":1}'))
    record = app.wait_record(lambda r: (r.get("frame") or {}).get("payload_type") == 102, since)
    assert record["frame"]["parsed"]["text"] == '{"a":1}'
    if answered is None:
        assert "not answered" in record["ignored"]
        return
    assert device.read_gateway(MODULE) == (103, struct.pack(">IHB", 77, 0, answered))


@pytest.mark.parametrize("body,reason", [
    (struct.pack(">HH", 21, 0), "payload length 0"),
    (struct.pack(">HH", 21, 9) + b"\x00" * 7, "wanted"),
    (struct.pack(">HH", 21, 8) + b"\x00" * 6 + b"\x02\x00", "after the last field"),
    (struct.pack(">HH", 32, 9) + struct.pack(">IBBH", 1, 1, 6, 0) + b"\x00", "after the last field"),
    (struct.pack(">HH", 38, 4) + b"\x10abc", "wanted"),
    (struct.pack(">HH", 38, 16) + b"\x09" + b"0011223344556677"[:9] + struct.pack(">HHH", 4, 13, 0),
     "not 16 hex digits"),
], ids=["empty", "length-past-the-end", "byte-left-over", "event-body-shorter", "session-id-past-the-end",
        "session-id-not-hex"])
def test_hostile_frames_on_the_gateway_topics_are_refused(apps, device, pool, body, reason):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1")
    opened(app, device, pool)
    since = apps.seq
    device.publish(RESULT, seal(device.session_key, body), id_type=1)
    refused = app.wait_record(lambda r: r["refused"] is not None, since, what=reason)
    assert reason in refused["refused"], refused
    since = apps.seq
    device.publish(RESULT, sealed_under_another_key(device.session_key, struct.pack(">HH", 21, 7) + b"\x00" * 7),
                   id_type=1)
    assert "padding" in app.wait_record(lambda r: r["refused"] is not None, since)["refused"]


def sealed_under_another_key(session_key, data):
    """`data` sealed under a key other than the session's, chosen so that the
    session key reads it with broken padding: about one wrong key in 256
    decrypts to padding that happens to look valid."""
    for n in range(256):
        wrong = bytes([n]) * 16
        if wrong == session_key:
            continue
        sealed = seal(wrong, data)
        dec = Cipher(algorithms.AES(session_key), modes.CBC(IV)).decryptor()
        plain = dec.update(sealed) + dec.finalize()
        pad = plain[-1]
        if not 1 <= pad <= 16 or plain[-pad:] != bytes([pad]) * pad:
            return sealed
    raise AssertionError("no key found whose frame the session key cannot unpad")


def test_demo_lists_devices_and_switches_a_light_from_the_command_line(tmp_path, device, pool):
    with AppStandin.start(tmp_path / "standin", hub_port=device.port) as standin:
        app = standin.app("app1")
        app.discovery(True)
        _, sender = device.expect(ADVERTISE)
        app.discovery(False)
        assert device.connect(sender) == 0
        result_id, _ = device.register(device.topic("info/get/result"))
        get_id, _ = device.subscribe(device.topic("info/get"))
        device.answer_info(get_id, result_id)
        app.wait_info()
        pair_and_open(app, device, pool)

        def command(name, args):
            return subprocess.run(
                ["/usr/bin/python3", "-m", "tools.app.app_client",
                 "--workdir", str(tmp_path / "standin"), name, json.dumps(args)],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, env=tools_env())
        listed = pool.submit(command, "list_devices", {})
        device.serve_gateway(SUBDEVICE, RESULT, 33, b"\x00\x00\x01" + ENTRY)
        shown = listed.result(60)
        assert shown.returncode == 0, shown.stderr
        assert json.loads(shown.stdout)["answer"]["devices"][0]["product_id"] == PID
        switched = pool.submit(command, "switch_device", {"mac": MAC, "product_id": PID, "index": 1, "value": 1})
        sub_id, key = bytes.fromhex("0011223344556677"), bytes(range(16))
        device.serve_gateway(SUBDEVICE, RESULT, 22, b"\x00" + sub_id + key)
        result_id, _ = device.register(device.topic("datapoint/set/result", sub_id.hex()))
        set_id, _ = device.subscribe(device.topic("datapoint/set", sub_id.hex()))
        serve_session_set(device, set_id, result_id, hashlib.md5(key).digest(), 0)
        done = switched.result(60)
        assert done.returncode == 0, done.stderr
        assert json.loads(done.stdout)["answer"]["result"] == 0
        assert app.subdevice_sessions()[0]["id"] == sub_id.hex()
