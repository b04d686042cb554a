"""qhb's local UDP service against hostile datagrams: broken lengths, topic
names whose ids are not 16 hex characters, frames that do not decrypt or
whose lengths lie, and floods of apps from many ports. qhb stays up, keeps
its memory bounded and serves a good app afterwards."""

import dataclasses
import socket
import struct

import pytest

from tools.app import local_crypto, local_topics as lt, mqttsn, payloads, zarni_packets
from tools.harness.local_app import LOOPBACK
from tools.platform import products

HUB_PRODUCT = products.product(products.GATEWAY)["product_id"]
FLOOD = 3000

HOSTILE_DATAGRAMS = [
    ("empty", b""),
    ("one byte", b"\x05"),
    ("zero length", b"\x00\x0c"),
    ("length beyond the datagram", b"\x20\x0c\x00\x00\x01"),
    ("length shorter than the header", b"\x01\x0c"),
    ("long form cut short", b"\x01\x00"),
    ("long form beyond the datagram", b"\x01\xff\xff\x0c\x00"),
    ("PUBLISH without topic and id", b"\x03\x0c\x00"),
    ("REGISTER with a short id", mqttsn.encode_register(7, 1, "$zarni/device/abc/datapoint/set")),
    ("REGISTER with an upper-case id", mqttsn.encode_register(8, 2, "$zarni/device/ABCDEF0123456789/reset")),
    ("REGISTER with a 17-character id", mqttsn.encode_register(9, 3, "$zarni/device/0123456789abcdef0/reset")),
    ("discovery packet cut short", b"zarni\x01"),
    ("discovery packet whose length lies", b"zarni\x01\x00\x00\x00\x01\xff\xff\x00\x01"),
    ("unknown message type", b"\x02\xfe"),
]


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


def session_frames(app, link):
    """Publishes on the session's datapoint/set topic whose payload cannot
    be taken: each leaves the session as it was."""
    session = app.session(link)
    key = bytes.fromhex(session["key"])
    ident = session["id"]
    good = payloads.frame(lt.DATAPOINT_SET, b"\x00" * 7)
    return [
        ("not a whole block", bytes(15)),
        ("under another key", local_crypto.aes_encrypt(bytes(16), good)),
        ("frame length beyond the data", local_crypto.aes_encrypt(key, struct.pack(">HH", lt.DATAPOINT_SET, 200) + b"\x01")),
        ("frame length zero", local_crypto.aes_encrypt(key, struct.pack(">HH", lt.DATAPOINT_SET, 0))),
        ("frame of another topic type", local_crypto.aes_encrypt(key, payloads.frame(lt.DATAPOINT_GET, bytes(7)))),
        ("frame cut inside its head", local_crypto.aes_encrypt(key, b"\x00")),
        ("empty", b""),
    ], ident


def test_hostile_datagrams_leave_qhb_serving(hub):
    app = hub.session_app()
    link = app.link()
    for _, data in HOSTILE_DATAGRAMS:
        app.send_raw(data)
    frames, ident = session_frames(app, link)
    topic = app.topic_to_hub(link, lt.DATAPOINT_SET, ident)
    for _, body in frames:
        app.publish_on(link, topic, body)

    # A PUBLISH on a topic id the hub never gave is refused with "invalid topic id".
    since = app._owner.seq
    msg_id = app.publish_on(link, dataclasses.replace(topic, topic_id=0x7777, id_type=mqttsn.TOPIC_NORMAL), b"\x00", qos=1)
    puback = app.wait_record(lambda r: r.get("packet") and r["packet"].get("type") == "PUBACK"
                             and r["packet"].get("msg_id") == msg_id, since=since, what="the PUBACK")
    assert puback["packet"]["return_code"] == mqttsn.REJECTED_INVALID_TOPIC_ID

    assert hub.alive()
    assert app.get_datapoints()["result"] == 0
    fresh = hub.session_app()
    assert fresh.get_datapoints()["result"] == 0


def test_repeated_advertise_opens_one_connection(hub):
    app = hub.connected_app()
    for _ in range(5):
        app.send_discovery()
    hub.qhb.wait_log("Found exists gateway cache", count=5)
    assert len(app.describe()["hubs"]) == 1


@pytest.mark.parametrize("mode", [5, 6])
def test_flood_of_apps_from_many_ports_keeps_memory_bounded(make_hub, mode):
    hub = make_hub(settings={"DetectedMode": mode})
    pid = hub.qhb.working_pid()
    warm = hub.session_app(mode=mode, product_id=HUB_PRODUCT)
    before = rss_kib(pid)
    # Mode 5: each flooder advertises once and goes, so the hub connects to a
    # port closed by then and its socket hears of it. Mode 6: one socket
    # asks the hub to connect to thousands of ports.
    if mode == 5:
        advertise = mqttsn.encode_advertise(9, 30)
        for _ in range(FLOOD):
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.bind((LOOPBACK, 0))
                s.sendto(advertise, (LOOPBACK, hub.udp_port))
    else:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind((LOOPBACK, 0))
            for n in range(FLOOD):
                s.sendto(zarni_packets.connect_request(n + 1, 20000 + n, 9), (LOOPBACK, hub.udp_port))
    hub.qhb.wait_log("connections already")
    grown = rss_kib(pid) - before
    assert grown < 16 * 1024, "qhb grew by %d KiB for %d flooding ports" % (grown, FLOOD)
    assert hub.alive()
    assert warm.get_datapoints()["result"] == 0
    late = hub.session_app(mode=mode, product_id=HUB_PRODUCT)
    assert late.get_datapoints()["result"] == 0
