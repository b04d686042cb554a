"""Hostile frames on the gateway topics and the relay: each is logged and
dropped, nothing is read past the bytes received, and qhb goes on serving."""

import os

import pytest

from conftest import LAMP_A, ONE_GANG
from tools.app import gateway_payloads as gp, local_topics as lt
from tools.app.wire import u8, u16

GET = b"\x00\x00\x00\x01\x00\x01\x00"


@pytest.fixture(scope="module")
def app(hub, devices):
    connected, _ = hub.request_app()
    return connected


@pytest.fixture(scope="module")
def sub_session(app):
    return bytes.fromhex(app.handshake_device(LAMP_A, ONE_GANG)["subsession"]["id"])


@pytest.mark.parametrize("build, logged", [
    (lambda sid: gp.subdevice_operation(sid, lt.DATAPOINT_GET, GET, packet_length=len(GET) + 7),
     "packet len error![14]"),
    (lambda sid: gp.subdevice_operation(sid, lt.DATAPOINT_GET, GET, payload_length=500),
     "packet payload len error![500]"),
    (lambda sid: gp.subdevice_operation(sid, 104, GET), "packet type error![104]"),
    (lambda sid: gp.subdevice_operation(b"", lt.DATAPOINT_GET, b""), "payload len error![7]"),
])
def test_subdevice_operation_lengths(hub, app, sub_session, build, logged):
    before = hub.qhb.log_count(logged)
    app.publish_gateway(lt.GW_SUBDEVICE_OPERATION, gp.SUBDEVICE_OPERATION, build(sub_session))
    hub.qhb.wait_log(logged, count=before + 1)
    assert app.list_devices()["result"] == 0


@pytest.mark.parametrize("body, key", [
    # An envelope whose length runs past the frame.
    (gp.envelope(gp.DEVICES_GET, gp.devices_get(1, 1), length=400), None),
    # A frame that does not decrypt with the session key.
    (gp.envelope(gp.DEVICES_GET, gp.devices_get(1, 2)), os.urandom(16)),
])
def test_frames_that_do_not_open_are_dropped(hub, app, body, key):
    logged = "Topic %d payload is NULL" % lt.GW_SUBDEVICE
    before = hub.qhb.log_count(logged)
    app.publish(app.link(), lt.GW_SUBDEVICE, body, ident=app.session()["id"], key=key, framed=False)
    hub.qhb.wait_log(logged, count=before + 1)
    assert app.list_devices()["result"] == 0


def test_items_with_lengths_past_the_payload(hub, app):
    head = gp.head(9, 9)
    # A flag item that claims more bytes than follow: the items end there.
    search = app.gateway_request(gp.DEVICE_SEARCH, head + u8(1) + u16(0xFFFF) + u8(1))
    assert search["result"] == 0 and search["count"] == 3
    # Two ticket items announced, the second cut short.
    item = gp.ticket_item(LAMP_A, ONE_GANG)
    tickets = app.gateway_request(gp.DEVICE_TICKET_GET, head + u8(0) + u8(2) + item + item[:4])
    assert tickets["result"] == 0 and [i["mac"] for i in tickets["items"]] == [LAMP_A]


def test_relayed_inner_length_past_the_frame(platform, hub):
    outer, raw = gp.relay_request(gp.DEVICES_GET, gp.devices_get(3, 3), inner_length=200)
    platform.send_raw(gp.relay_topic(outer, hub.record["device_id"]), raw)
    hub.qhb.wait_log("Topic %d payload len 200 is invalid" % gp.RELAY_SUBDEVICE)
