"""The stand-in's protocol layer: byte-exact encodings, topic rules, and bounded
reading of every body the platform parses."""

import contextlib
import json
import socket
import struct

import pytest

from tools.platform.zarni_platform import protocol as p
from tools.platform.zarni_platform.client_api import PlatformStandin


@pytest.mark.parametrize("dp,encoded", [
    (p.DataPoint(3, p.DP_UINT16, 0x1234), "0320021234"),
    (p.DataPoint(1, p.DP_FLOAT, 1.5), "017004" + "3fc00000"),
    (p.DataPoint(0, p.DP_BOOL, True), "00000101"),
    (p.DataPoint(5, p.DP_STRING, "ab"), "0590026162"),
    (p.DataPoint(5, p.DP_STRING, ""), "059000"),
    (p.DataPoint(2, p.DP_INT16, -2), "021002fffe"),
    (p.DataPoint(4, p.DP_INT32, -1), "043004ffffffff"),
    (p.DataPoint(6, p.DP_UINT32, 0xDEADBEEF), "064004deadbeef"),
    (p.DataPoint(7, p.DP_BYTES, b"\x01\x02"), "07a0020102"),
    (p.DataPoint(8, p.DP_BYTES, b""), "08a000"),
])
def test_entry_encoding_and_decoding_with_the_template_type(dp, encoded):
    assert p.encode_entry(dp).hex() == encoded
    assert p.decode_entries(bytes.fromhex(encoded), {dp.index: dp.type}) == [dp]


@pytest.mark.parametrize("dp", [
    p.DataPoint(256, p.DP_BYTE, 1),
    p.DataPoint(1, p.DP_BYTE, 256),
    p.DataPoint(1, p.DP_INT16, 40000),
    p.DataPoint(1, p.DP_UINT32, -1),
    p.DataPoint(1, p.DP_FLOAT, 1e39),
    p.DataPoint(1, p.DP_FLOAT, "warm"),
    p.DataPoint(1, p.DP_STRING, "x" * 4096),
    p.DataPoint(1, 11, 0),
])
def test_values_that_do_not_fit_are_refused(dp):
    with pytest.raises(p.ProtocolError):
        p.encode_entry(dp)


def test_block_with_time_and_name():
    block = p.DataPointBlock(name="Hall", time_ms=0x0102030405060708,
                             datapoints=[p.DataPoint(1, p.DP_BOOL, False)])
    encoded = p.encode_block(block)
    assert encoded.hex() == "e8" + "000448616c6c" + "0102030405060708" + "01000100"
    assert p.decode_block(encoded, {1: p.DP_BOOL}) == p.DataPointBlock(0xE8, "Hall", 0x0102030405060708,
                                                                       block.datapoints)
    assert p.encode_block(p.DataPointBlock(flag=0x68)) == b"\x60"


def test_activation_request_of_the_reference_gateway():
    req = p.ActivationRequest("p", bytes.fromhex("A1B2C3D4E5F6"), 0xF0, 0x0203, 1)
    body = p.build_activation_request(req)
    assert body.hex() == "000170" + "0006a1b2c3d4e5f6" + "f001" + "0203" + "01" + "0001"
    assert p.parse_activation_request(body) == req
    sub = p.ActivationRequest("p", b"\x01", 0xFC, 1, 1, "S", 100001)
    assert p.parse_activation_request(p.build_activation_request(sub)) == sub


@pytest.mark.parametrize("topic,ptype,device_id", [
    ("$7/123", 7, 123), ("$e", 14, None), ("$ex", 100, None), ("$a/result", 10, 0),
    ("$zarni/device/1", 100, None), ("$7/", 7, None), ("plain/topic", 100, None), ("$x/42", 33, 42),
])
def test_topic_type_and_device_id(topic, ptype, device_id):
    assert p.topic_type(topic) == ptype
    assert p.device_id_from_topic(topic) == device_id


def _samples():
    records = [p.ActivationRecord(bytes.fromhex("A1B2C3D4E5F6"), 0, 100001, "k" * 32),
               p.ActivationRecord(b"\x01\x02", 1)]
    return [
        (p.parse_activation_request, p.build_activation_request(
            p.ActivationRequest("prod", b"\x01\x02\x03", 0xFC, 3, 1, "SN", 7))),
        (p.parse_activation_result, p.build_activation_result(records)),
        (p.parse_read_result, p.build_read_result(9, 0, bytes.fromhex("0590026162"))),
        (p.parse_ticket_result, p.build_ticket_result(1, 0, 12345678)),
        (p.parse_verify_result, p.build_verify_result(p.VerifyResult(1, 1, 100001, 5, 6))),
        (p.parse_upgrade_report, p.build_upgrade_report(p.UpgradeReport(100001, 0x80, 1, 3, 4))),
        (p.parse_sys_event, p.build_sys_event(4, p.build_time_data(p.PlatformTime(2024, 1, 2, 3, 4, 5, 6, -60)))),
        (p.parse_scene_update_data, p.build_scene_update_data([p.SceneUpdate(1, "s-1", 2)])),
        (lambda b: p.decode_block(b, {1: p.DP_UINT32}), bytes.fromhex("68") + bytes(8) + bytes.fromhex("014004000000ff")),
        (p.unpack_envelope, p.pack_envelope(7, b"abc")),
    ]


@pytest.mark.parametrize("parse,data", _samples())
def test_every_truncation_is_refused_without_reading_past_the_end(parse, data):
    parse(data)
    # A prefix may still be a whole message (a read result without entries, an
    # activation result of fewer records); any other exception is a fault.
    for cut in range(len(data)):
        with contextlib.suppress(p.ProtocolError):
            parse(data[:cut])


def test_inconsistent_lengths_are_refused():
    with pytest.raises(p.ProtocolError):
        p.decode_entries(bytes.fromhex("0120040102"), {1: p.DP_UINT16})  # UINT16 announced with 4 bytes
    with pytest.raises(p.ProtocolError):
        p.decode_block(b"\x40\x01\x00\x01\x01")  # datapoints without the V2 flag
    with pytest.raises(p.ProtocolError):
        p.build_sys_event(7, bytes(256))
    with pytest.raises(p.ProtocolError):
        p.build_scene_update_data([p.SceneUpdate(1, "s" * 99, 2)])


def test_control_port_answers_json_lines_and_survives_bad_ones(tmp_path):
    with PlatformStandin.start(tmp_path) as standin:
        with socket.create_connection(("127.0.0.1", standin.state["control_port"]), timeout=10) as sock:
            lines = sock.makefile("rb")
            answers = []
            for request in (b"not json\n", b'{"cmd": "nope"}\n', b'{"cmd": "send_read"}\n', b'{"cmd": "ping"}\n'):
                sock.sendall(request)
                answers.append(json.loads(lines.readline()))
    assert [a["ok"] for a in answers] == [False, False, False, True]
    assert "device_id" in answers[2]["error"]
