"""The app stand-in's MQTT-SN and "zarni" codecs: what they write is read by an
independent dissector (tshark's MQTT-SN) without errors, and what breaks the
standard's layout is refused."""

import re
import shutil
import subprocess

import pytest

from tools.app import local_topics, mqttsn, zarni_packets
from tools.app.pcap import PcapWriter

PORT = 47193
TSHARK = shutil.which("tshark")
STRAY_DATA = """            [Expert Info (Warning/Undecoded): Trailing stray characters]
                [Trailing stray characters]
                [Severity level: Warning]
                [Group: Undecoded]
"""

# (name, bytes): one message of every kind the stand-in sends or reads, in
# both length forms.
MESSAGES = [
    ("advertise", mqttsn.encode_advertise(7, 30)),
    ("searchgw", mqttsn.encode_searchgw(1)),
    ("gwinfo", mqttsn.encode_gwinfo(7)),
    ("connect", mqttsn.encode_connect("0123456789abcdef", 30)),
    ("connack", mqttsn.encode_connack(0)),
    ("connack refused", mqttsn.encode_connack(mqttsn.REJECTED_CONGESTION)),
    ("register", mqttsn.encode_register(0, 1, "$zarni/device/0123456789abcdef/info/get/result")),
    ("regack", mqttsn.encode_regack(12, 1)),
    ("publish qos0", mqttsn.encode_publish(12, 0, b"\x00\x01\x00\x02\x00\x05")),
    ("publish qos1 predefined", mqttsn.encode_publish(64532, 9, b"\x01" * 40, qos=1,
                                                       topic_id_type=mqttsn.TOPIC_PREDEFINED)),
    ("publish qos2 retain dup", mqttsn.encode_publish(3, 10, b"x", qos=2, retain=True, dup=True)),
    ("publish 300 bytes", mqttsn.encode_publish(5, 11, bytes(range(256)) + b"y" * 44, qos=1)),
    ("puback", mqttsn.encode_puback(12, 9, 0)),
    ("puback invalid topic", mqttsn.encode_puback(99, 9, mqttsn.REJECTED_INVALID_TOPIC_ID)),
    ("pubrec", mqttsn.encode_msg_id_only(mqttsn.PUBREC, 10)),
    ("pubrel", mqttsn.encode_msg_id_only(mqttsn.PUBREL, 10)),
    ("pubcomp", mqttsn.encode_msg_id_only(mqttsn.PUBCOMP, 10)),
    ("subscribe name", mqttsn.encode_subscribe(2, topic_name="$zarni/device/0123456789abcdef/info/get", qos=1)),
    ("subscribe predefined", mqttsn.encode_subscribe(3, topic_id=64532, qos=1)),
    ("suback", mqttsn.encode_suback(13, 2, 0, qos=1)),
    ("pingreq", mqttsn.encode_pingreq()),
    ("pingreq client", mqttsn.encode_pingreq("0123456789abcdef")),
    ("pingresp", mqttsn.encode_pingresp()),
    ("disconnect", mqttsn.encode_disconnect()),
    ("disconnect duration", mqttsn.encode_disconnect(60)),
    ("willtopicreq", mqttsn.encode_willtopicreq()),
    ("willmsgreq", mqttsn.encode_willmsgreq()),
]
LONG = [(name + " (3-byte length)", mqttsn.frame(data[1], data[2:], long_length=True))
        for name, data in MESSAGES if data[0] != 0x01]


def tshark_verbose(tmp_path, datagrams):
    path = str(tmp_path / "codec.pcap")
    writer = PcapWriter(path)
    for data in datagrams:
        writer.write(("127.0.0.1", 40000), ("127.0.0.1", PORT), data)
    writer.close()
    out = subprocess.run([TSHARK, "-r", path, "-d", "udp.port==%d,mqttsn" % PORT, "-V"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert out.returncode == 0, out.stderr.decode(errors="replace")
    return out.stdout.decode(errors="replace")


@pytest.mark.skipif(TSHARK is None, reason="tshark is installed by scripts/setup")
def test_every_message_is_read_by_the_mqttsn_dissector_without_errors(tmp_path):
    cases = MESSAGES + LONG
    text = tshark_verbose(tmp_path, [data for _, data in cases])
    frames = re.split(r"^Frame \d+:", text, flags=re.M)[1:]
    assert len(frames) == len(cases)
    for (name, data), frame_text in zip(cases, frames):
        assert "MQ Telemetry Transport Protocol for Sensor Networks" in frame_text, name
        packet = mqttsn.decode(data)
        if packet.msg_type == mqttsn.PUBLISH and b"\x00" in packet.data:
            # The dissector shows a PUBLISH's data as text and flags what
            # follows a zero byte; our frames are binary.
            frame_text = frame_text.replace(STRAY_DATA, "")
        assert "Malformed" not in frame_text, (name, frame_text)
        assert "Expert Info" not in frame_text, (name, frame_text)
        assert re.search(r"Message Type: .*\(0x%02x\)" % packet.msg_type, frame_text), (name, frame_text)
        assert re.search(r"Message Length: %d\b" % len(data), frame_text), (name, frame_text)


@pytest.mark.parametrize("name,data", MESSAGES + LONG, ids=[n for n, _ in MESSAGES + LONG])
def test_what_is_written_reads_back_the_same(name, data):
    packet = mqttsn.decode(data)
    again = mqttsn.frame(packet.msg_type, data[4:] if packet.long_length else data[2:], packet.long_length)
    assert again == data
    assert packet.violations == [], name


@pytest.mark.parametrize("data,reason", [
    (b"", "shorter"),
    (b"\x05", "shorter"),
    (b"\x00\x04", "length field 0"),
    (b"\x03\x05", "datagram 2 bytes"),                      # length says 3, datagram 2
    (b"\x02\x05\x00", "datagram 3 bytes"),                  # length says 2, datagram 3
    (b"\x01\x00", "cut short"),
    (b"\x01\x00\x07\x05\x00", "datagram 5 bytes"),          # 3-byte length says 7
    (b"\x02\x03", "reserved"),                              # message type 0x03
    (b"\x02\x11", "reserved"),
    (b"\x03\x05\x04", "reserved"),                          # CONNACK return code 4
    (b"\x02\x05", "must be 1"),                             # CONNACK without its code
    (b"\x07\x04\x04\x02\x00\x1ec", "protocol id"),          # CONNECT protocol id 2
    (bytes([30, 4, 4, 1, 0, 30]) + b"c" * 24, "at most 23"),
    (b"\x06\x0c\x00\x00\x01\x00", "needs at least 5"),      # PUBLISH without its message id
    (b"\x07\x0c\x03\x00\x01\x00\x00", "0b11 is reserved"),  # PUBLISH topic id type 3
    (b"\x06\x12\x21\x00\x01\x00", "topic id body"),         # SUBSCRIBE predefined id of 1 byte
    (b"\x06\x0a\x00\x00\x00\x01", "needs at least 5"),      # REGISTER without a name
    (b"\x06\x13\x20\x00\x01\x00", "must be 6"),             # SUBACK cut short
    (b"\x03\x18\x00", "must be 2"),                         # DISCONNECT with a 1-byte duration
    (b"\x05\x0b\x00\x01\x00", "must be 5"),                 # REGACK without return code
    (b"\x04\x16\xff\xfe", "UTF-8"),                         # PINGREQ client id not UTF-8
])
def test_malformed_messages_are_refused(data, reason):
    with pytest.raises(mqttsn.Malformed, match=reason):
        mqttsn.decode(data)


@pytest.mark.parametrize("data,violation", [
    (mqttsn.encode_publish(5, 7, b"x", qos=0), "must be 0"),
    (mqttsn.encode_publish(5, 0, b"x", qos=1), "message id 0"),
    (mqttsn.frame(mqttsn.CONNECT, b"\x84\x01\x00\x1e" + b"client"), "does not use"),   # DUP on CONNECT
    (mqttsn.frame(mqttsn.SUBACK, b"\x01\x00\x05\x00\x01\x00"), "does not use"),        # id type on SUBACK
])
def test_readable_deviations_are_listed(data, violation):
    packet = mqttsn.decode(data)
    assert any(violation in v for v in packet.violations), packet.violations


def test_three_byte_length_is_honoured_for_long_and_short_messages():
    body = b"\x00" + b"\x00\x05\x00\x01" + b"z" * 400
    packet = mqttsn.decode(mqttsn.frame(mqttsn.PUBLISH, body))
    assert packet.long_length and packet.length == 409 and packet.data == b"z" * 400
    short = mqttsn.decode(b"\x01\x00\x04\x17")
    assert short.msg_type == mqttsn.PINGRESP and short.long_length


def test_zarni_packets_are_exact_about_their_length():
    # 11 bytes starting with the magic are no packet.
    with pytest.raises(zarni_packets.Malformed, match="at least 12"):
        zarni_packets.decode(b"zarni\x01\x00\x00\x00\x02\x00")
    six = zarni_packets.encode(zarni_packets.CONNECTREQUEST, b"\x00\x01\x06\x0f\xa0\x07")
    assert len(six) == 18
    assert zarni_packets.decode(six).fields == {"packet_id": 1, "protocol_version": 6, "port": 4000,
                                                "gateway_id": 7}
    for wrong in (six + b"\x00", six[:-1]):
        with pytest.raises(zarni_packets.Malformed):
            zarni_packets.decode(wrong)
    # An extension is skipped by its length.
    with_ext = zarni_packets.encode(zarni_packets.CONNECTREQUEST, six[12:], extension=b"\xaa\xbb")
    assert zarni_packets.decode(with_ext).extension == b"\xaa\xbb"


@pytest.mark.parametrize("mutate,reason", [
    (lambda p: p[:14] + b"\x07" + p[15:], "protocol version"),        # version 7
    (lambda p: p[:18] + b"\x02" + p[19:], "frame type"),               # frame type 2
    (lambda p: p[:20] + b"\x09" + p[21:], "length field"),             # L off by one
])
def test_device_response_layout_is_checked(mutate, reason):
    good = zarni_packets.device_response(5, 4000, "pid1", bytes.fromhex("A1B2C3D4E5F6"))
    assert len(good) == 4 + 6 + 4 + 21
    fields = zarni_packets.decode(good).fields
    assert (fields["product_id"], fields["mac"], fields["port"]) == ("pid1", "A1B2C3D4E5F6", 4000)
    with pytest.raises(zarni_packets.Malformed, match=reason):
        zarni_packets.decode(mutate(good))


def test_probe_layout_of_both_frame_types():
    first = zarni_packets.decode(zarni_packets.device_detected(3, 5000, "pid9", bytes.fromhex("0102")))
    assert first.fields == {"packet_id": 3, "protocol_version": 6, "port": 5000, "frame_type": 1,
                            "reserved": 4 + 2 + 4, "product_id": "pid9", "mac": "0102"}
    second = zarni_packets.decode(zarni_packets.device_detected(4, 5000, "pid9"))
    assert second.fields["frame_type"] == 2 and second.fields["reserved"] == 4 + 2
    assert second.payload.endswith(b"\x00\x04pid9")


SID = "0011223344556677"


@pytest.mark.parametrize("topic,expected", [
    ("$zarni/device/%s/datapoint/set/result" % SID, (13, SID)),
    ("$zarni/device/%s/datapoint/set" % SID, (12, SID)),
    ("$zarni/device/%s/info/get" % SID, (1, SID)),
    ("$zarni/device/%s/probe/result" % SID, (103, SID)),
    ("$zarni/device/%s/datapoint/set/other" % SID, (200, None)),
    ("$zarni/device/%s/datapoint/set" % SID.upper().replace("0", "A"), (200, None)),
    ("$zarni/device/%s0/datapoint/set" % SID, (200, None)),
    ("$zarni/gateway/%s/subdevice/operation/result" % SID, (1006, SID)),
    ("$zarni/gateway/%s/subdevice/operation" % SID, (1005, SID)),
    ("$zarni/gateway/%s/subdevice" % SID, (1001, SID)),
    ("$zarni/gateway/session/%s/result" % SID, (1003, SID)),
    ("$zarni/gateway/%s/result" % SID, (200, None)),
])
def test_topic_names_map_to_their_types_only_with_exact_ids(topic, expected):
    assert local_topics.classify(topic) == expected


def test_agreed_ids_of_the_handshake_topics():
    assert [local_topics.fixed_id(t) for t in local_topics.FIXED_TYPES] == \
        [64532, 64531, 64530, 64529, 64528, 64527, 64526]
