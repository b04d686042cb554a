"""The app stand-in against a scripted device client (the hub's role) over
real UDP sockets on loopback: discovery in both modes, CONNECT, REGISTER,
SUBSCRIBE and PUBLISH, pairing and sessions in both key agreements and both
protocol versions, and what the app refuses."""

import os
import struct
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from scripted_device import (ADVERTISE, DISCONNECT, MAC, PINGREQ, PINGRESP, PUBACK, PUBLISH,  # noqa: E402
                             ScriptedDevice, connect_and_info, frame, opened, packet, seal)
from tools.app.app_client import STANDIN, AppStandin  # noqa: E402
from tools.app.app_core import AppError  # noqa: E402
from tools.common.process import tools_env  # noqa: E402

@pytest.mark.parametrize("version,request_bytes", [(6, 3), (5, 2)])
def test_advertise_connect_register_subscribe_and_information(apps, device, version, request_bytes):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1", protocol_version=version)
    request = connect_and_info(app, device, version)
    assert len(request) == request_bytes
    if version == 6:
        assert request[2] == 6
    hub = app.describe()["hubs"][0]
    assert hub["state"] == "connected" and hub["client_id"] == device.client_id and hub["alive"]
    assert app.refused() == [] and app.violations() == []


def test_probe_answer_and_connect_request(apps, device):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1", mode=6, product_id="pidA", mac=MAC)
    app.start_discovery()
    probe, sender = device.expect_zarni(1)
    packet_id, version, port, frame_type, reserved = struct.unpack(">HBHBH", probe[:8])
    assert (version, port, frame_type, sender[1]) == (6, app.port, 1, app.port)
    pid_len = struct.unpack(">H", probe[8:10])[0]
    assert probe[10:10 + pid_len] == b"pidA" and probe[10 + pid_len:] == b"\x00\x06" + bytes.fromhex(MAC)
    app.stop_discovery()
    body = struct.pack(">H", 4) + b"pidA" + struct.pack(">H", 6) + bytes.fromhex(MAC)
    payload = struct.pack(">HBBHBH", packet_id, 6, 0, port, 1, len(body)) + body
    response = b"zarni\x01\x00\x00\x00\x02" + struct.pack(">H", len(payload)) + payload
    assert len(response) == len(body) + 21
    device.send(response, sender)
    request, _ = device.expect_zarni(3)
    _, version, connect_port, gateway_id = struct.unpack(">HBHB", request)
    assert (version, connect_port, gateway_id) == (6, app.port, app.gateway_id)
    assert device.connect(sender) == 0
    app.wait_connected()
    # A response whose length field disagrees is refused and not answered.
    device.send(response[:-1] + b"", sender)
    app.wait_record(lambda r: r["refused"] and "not a zarni packet" in r["refused"])


@pytest.mark.parametrize("form", ["strong", "legacy"])
def test_pairing_session_and_datapoints_with_agreed_ids(apps, device, pool, form):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1", key_form=form, protocol_version=6)
    connect_and_info(app, device)
    pairing = pool.submit(app.pair)
    handshake = device.answer_pairing_handshake(64532, 64531)
    assert handshake["flags"] == 0 and handshake["tail"] == b""
    pairing_id = device.answer_pairing(64530, 64529)
    assert pairing.result(10) == {"pairing_id": pairing_id, "signature": device.signature.hex()}
    session = pool.submit(app.open_session)
    opened = device.answer_session_handshake(64527, 64526)
    assert opened["pairing_id"] == pairing_id
    assert opened["ranges"] == bytes.fromhex("01" "0004" "0064" "000c" "02" "0004" "00c8" "0007")
    assert session.result(10)["id"] == device.session_id.hex()
    assert bytes.fromhex(app.session()["key"]) == device.session_key
    answer = pool.submit(app.get_datapoints)
    entries = bytes.fromhex("0320021234" "0590026162" "0170043fc00000")
    device.answer_datapoint_get(100 + 4, 100 + 8, entries)
    assert answer.result(10)["datapoints"] == [
        {"index": 3, "type": "uint16", "value": 0x1234}, {"index": 5, "type": "string", "value": "ab"},
        {"index": 1, "type": "float", "value": 1.5}]
    assert app.refused() == []


@pytest.mark.parametrize("form", ["strong", "legacy"])
@pytest.mark.parametrize("weak", [lambda p: 1, lambda p: p - 1, lambda p: 0], ids=["one", "p-1", "zero"])
def test_a_weak_key_from_the_hub_gives_no_pairing(apps, device, pool, form, weak):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1", key_form=form)
    connect_and_info(app, device)
    handshake = pool.submit(app.pairing_handshake)
    device.answer_pairing_handshake(64532, 64531, public=weak)
    with pytest.raises(AppError, match="outside 2..P-2"):
        handshake.result(10)
    assert app.link().pairing_session is None


def test_pairing_and_session_with_topics_given_over_the_air(apps, device, pool):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1", protocol_version=5)
    connect_and_info(app, device, version=5)
    hs_result, _ = device.register(device.topic("pairing/handshake/result"))
    sess_result, _ = device.register(device.topic("session/handshake/result"))
    hs_request, _ = device.subscribe(device.topic("pairing/handshake"))
    sess_request, _ = device.subscribe(device.topic("session/handshake"))
    pairing = pool.submit(app.pair)
    handshake = device.answer_pairing_handshake(hs_request, hs_result)
    pair_result, _ = device.register(device.topic("pairing/result", handshake["session_id"]))
    pair_request, _ = device.subscribe(device.topic("pairing", handshake["session_id"]))
    device.answer_pairing(pair_request, pair_result)
    pairing.result(10)
    session = pool.submit(app.open_session)
    opened = device.answer_session_handshake(sess_request, sess_result)
    # Version 5 names one empty range, so that the request has its minimum length.
    assert opened["ranges"] == bytes.fromhex("01" "0004" "0000" "0000")
    session.result(10)
    ident = device.session_id.hex()
    get_result, _ = device.register(device.topic("datapoint/get/result", ident))
    get_request, _ = device.subscribe(device.topic("datapoint/get", ident))
    answer = pool.submit(app.get_datapoints)
    device.answer_datapoint_get(get_request, get_result, bytes.fromhex("05900261" "62"))
    assert answer.result(10)["datapoints"] == [{"index": 5, "type": "string", "value": "ab"}]
    assert app.refused() == [] and app.violations() == []


@pytest.mark.parametrize("call,request_type,request_tail,answer,expected", [
    (lambda app: app.set_datapoints([{"index": 1, "type": "bool", "value": 1},
                                     {"index": 2, "type": "int32", "value": -2}], name="Hall"),
     12, bytes.fromhex("e0" "0004") + b"Hall" + bytes.fromhex("010001" "01" "02300" "4fffffffe"),
     lambda req: req[:6] + b"\x00", {"result": 0}),
    (lambda app: app.probe_datapoints([1, 7]), 102, bytes.fromhex("00" "02" "0107"),
     lambda req: req[:6] + bytes.fromhex("0060" "010001" "01"),
     {"flag": 0x60, "datapoints": [{"index": 1, "type": "byte", "value": 1}]}),
    (lambda app: app.get_ticket(), 16, b"\x00",
     lambda req: req[4:6] + bytes.fromhex("00" "04" "0000abcd"), {"result": 0, "ticket_value": 0xABCD}),
])
def test_session_requests_and_their_answers(apps, device, pool, call, request_type, request_tail, answer,
                                            expected):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1")
    opened(app, device, pool)
    offsets = {12: (3, 7), 102: (10, 11), 16: (5, 9)}[request_type]
    result = pool.submit(call, app)
    request = device.answer_session_request(100 + offsets[0], 100 + offsets[1], request_type, answer)
    assert request[6:] == request_tail
    got = result.result(10)
    assert {k: got[k] for k in expected} == expected


def test_hostile_datagrams_are_recorded_as_refused(apps, device):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1")
    connect_and_info(app, device)
    info_result = next(t["id"] for t in app.describe()["hubs"][0]["from_hub"] if t["type"] == 2)
    cases = [
        (b"\x05\x0c\x00", "not MQTT-SN"),
        (b"zarni\x01\x00\x00\x00\x02\x00\x05\x00", "not a zarni packet"),
        (packet(PUBLISH, b"\x00" + struct.pack(">HH", 999, 0) + b"x"), "unknown topic id 999"),
        (packet(PUBLISH, b"\x02" + struct.pack(">HH", info_result, 0) + b"x"), "wrongly typed"),
        (packet(PUBLISH, b"\x00" + struct.pack(">HH", info_result, 0) + frame(2, b"\x00")), "information answer"),
        (packet(PUBLISH, b"\x00" + struct.pack(">HH", info_result, 0) + frame(4, b"\x00\x01\x01")),
         "frame type 4"),
        (packet(PUBLISH, b"\x00" + struct.pack(">HH", info_result, 0) + b"\x00\x02\x00\x09abc"), "wanted"),
        (packet(0x05, b"\x00"), "CONNACK is not sent by a client"),
    ]
    for data, reason in cases:
        since = apps.seq
        device.send(data)
        app.wait_record(lambda r: r["refused"] is not None, since, what=reason)
        refused = app.refused(since)
        assert len(refused) == 1 and reason in refused[0]["refused"], (reason, refused)
    # QoS 1 on an unknown topic id is answered with "invalid topic id".
    device.send(packet(PUBLISH, b"\x20" + struct.pack(">HHH", 999, 5, 0)))
    body, _ = device.expect(PUBACK)
    assert struct.unpack(">HHB", body) == (999, 5, 2)
    # A sender that never connected.
    stranger = ScriptedDevice()
    try:
        since = apps.seq
        stranger.send(packet(PINGREQ, b""), ("127.0.0.1", app.port))
        assert "no connection" in app.wait_record(lambda r: r["refused"] is not None, since)["refused"]
    finally:
        stranger.close()


def test_encrypted_topics_refuse_what_does_not_decrypt(apps, device, pool):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1")
    opened(app, device, pool)
    sync_id = 100 + 2
    good = frame(11, struct.pack(">I", 1) + bytes.fromhex("60" "010001" "01"))
    cases = [
        (seal(b"x" * 16, good), "padding"),
        (seal(device.session_key, good)[:-1], "whole AES blocks"),
        (seal(device.session_key, frame(11, b"\x00\x00\x00\x01\x40")), "indexed"),
        (seal(device.session_key, frame(11, b"\x00\x00\x00\x01\x60\x01\x50\x01\x00")), "nibble 5"),
        (seal(device.session_key, frame(11, b"\x00\x00\x00\x01\x60\x01\x20\x01\x00")), "announces 1 bytes"),
    ]
    for data, reason in cases:
        since = apps.seq
        device.publish(sync_id, data, id_type=1)
        refused = app.wait_record(lambda r: r["refused"] is not None, since, what=reason)
        assert reason in refused["refused"], (reason, refused)
    since = apps.seq
    device.publish(sync_id, seal(device.session_key, good), id_type=1)
    sync = app.wait_frame(11, since)["payload"]
    assert sync["tick"] == 1 and sync["datapoints"] == [{"index": 1, "type": "byte", "value": 1}]


def test_keep_alive_and_disconnect(apps, device):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1")
    connect_and_info(app, device)
    device.send(packet(PINGREQ, device.client_id.encode()))
    device.expect(PINGRESP)
    app.options.answer_ping = False
    since = apps.seq
    device.send(packet(PINGREQ, b""))
    assert "not answered" in app.wait_record(lambda r: r.get("ignored"), since)["ignored"]
    device.send(packet(DISCONNECT, b""))
    device.expect(DISCONNECT)
    assert app.describe()["hubs"][0]["state"] == "disconnected"
    # A new CONNECT from the same address starts over with one connection.
    assert device.connect(("127.0.0.1", app.port)) == 0
    assert [h["state"] for h in app.describe()["hubs"]] == ["connected"]


def test_refused_connect_and_missing_connack(apps, device):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1", connack_code=3)
    assert device.connect(("127.0.0.1", app.port)) == 3
    assert app.describe()["hubs"][0]["state"] == "refused"
    silent = apps.add_app(hub_port=device.port, broadcast="127.0.0.1", answer_connect=False)
    since = apps.seq
    device.send(packet(0x04, b"\x04\x01\x00\x1e" + device.client_id.encode()), ("127.0.0.1", silent.port))
    assert silent.wait_record(lambda r: r.get("ignored"), since)["packet"]["type"] == "CONNECT"
    with pytest.raises(AppError):
        silent.wait_connected(timeout=0)


def test_many_apps_in_one_process_each_on_its_port(apps, device):
    many = [apps.add_app(hub_port=device.port, broadcast="127.0.0.1") for _ in range(8)]
    assert len({a.port for a in many}) == 8
    for app in many:
        assert device.connect(("127.0.0.1", app.port)) == 0
    for app in many:
        assert app.wait_connected().client_id == device.client_id


def test_stand_in_process_is_driven_over_its_control_port(tmp_path, device):
    pcap = str(tmp_path / "apps.pcap")
    with AppStandin.start(tmp_path / "standin", apps=2, hub_port=device.port, pcap=pcap) as standin:
        app = standin.app("app2")
        app.discovery(True)
        body, sender = device.expect(ADVERTISE)
        assert sender[1] == app.port
        app.discovery(False)
        assert device.connect(sender) == 0
        assert app.wait_connected()["client_id"] == device.client_id
        result_id, _ = device.register(device.topic("info/get/result"))
        get_id, _ = device.subscribe(device.topic("info/get"))
        device.answer_info(get_id, result_id)
        assert app.wait_info()["device_id"] == 4242
        assert standin.records(app="app1") == []
        assert [r["packet"]["type"] for r in app.records()][:3] == ["CONNECT", "REGISTER", "SUBSCRIBE"]
    assert os.path.getsize(pcap) > 24


@pytest.mark.parametrize("data,violation", [
    (packet(0x0A, struct.pack(">HH", 0, 1) + b"$zarni/device/0123456789ABCDEF/info/get/result"), "no template"),
    (packet(0x0A, struct.pack(">HH", 0, 2) + b"$zarni/device/0123456789abcde/info/get/result"), "no template"),
    (packet(0x0A, struct.pack(">HH", 9, 3) + b"$zarni/device/0123456789abcdef/info/get/result"), "must be 0"),
    (packet(0x12, b"\x20\x00\x04" + b"$zarni/device/fedcba9876543210/info/get"), "names client fedcba9876543210"),
    (packet(PINGREQ, b"fedcba9876543210"), "PINGREQ names client"),
    (packet(PUBLISH, b"\x20" + struct.pack(">HH", 999, 0)), "message id 0"),
])
def test_readable_slips_of_the_hub_are_listed(apps, device, data, violation):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1")
    assert device.connect(("127.0.0.1", app.port)) == 0
    since = apps.seq
    device.send(data)
    found = app.wait_record(lambda r: r.get("violations"), since, what=violation)
    assert any(violation in v for v in found["violations"]), found


def test_auto_session_pairs_and_opens_once_the_information_came(apps, device):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1", auto_session=True)
    connect_and_info(app, device)
    device.answer_pairing_handshake(64532, 64531)
    device.answer_pairing(64530, 64529)
    device.answer_session_handshake(64527, 64526)
    assert app.wait_session()["id"] == device.session_id.hex()
    assert app.describe()["auto_errors"] == []


def test_auto_session_reports_a_refused_pairing(apps, device):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1", auto_session=True)
    connect_and_info(app, device)
    topic_id, data = device.next_publish()
    assert topic_id == 64532
    device.publish(64531, frame(4, data[4:6] + b"\x03"))
    with pytest.raises(AppError, match="refused with 3"):
        app.wait_session()


def test_every_message_in_the_three_byte_length_form(apps, device):
    app = apps.add_app(hub_port=device.port, broadcast="127.0.0.1", long_length=True)
    connect_and_info(app, device)
    sent = [bytes.fromhex(r["raw"]) for r in apps.records(app.name, direction="out")]
    assert sent and all(data[0] == 0x01 and struct.unpack(">H", data[1:3])[0] == len(data) for data in sent)


def test_command_line(tmp_path):
    program = ["/usr/bin/python3", "-m", STANDIN]
    shown = subprocess.run(program + ["--help"], stdout=subprocess.PIPE, timeout=60, env=tools_env())
    assert shown.returncode == 0 and b"--hub-port" in shown.stdout and b"--auto-session" in shown.stdout
    with ScriptedDevice() as taken:
        busy = subprocess.run(program + ["--workdir", str(tmp_path), "--port", str(taken.port)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60, env=tools_env())
    assert busy.returncode == 1 and b"cannot listen" in busy.stdout
