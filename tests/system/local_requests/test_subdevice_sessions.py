"""Sub-device sessions of local apps: the handshake and its results, the
session's requests on its own topics and through the subdevice/operation
topic, changes of the device back to the app, and sessions dropped with
the app session that opened them."""

import pytest

from conftest import LAMP_A, LAMP_B, ONE_GANG
from tools.app import gateway_payloads as gp, local_topics as lt
from tools.app.app_gateway import VIA_OPERATION, VIA_TOPIC
from tools.harness.local_app import session_topics
from tools.harness.qhb_process import wait_until


def sets_for(plugin, mac):
    return [m for m in plugin.heard("hub", "/device/set") if m["mac"] == mac]


@pytest.mark.parametrize("version, gateway_range, via", [
    (6, None, VIA_TOPIC),
    (6, None, VIA_OPERATION),
    # Named ids: the handshake names the session's topic range.
    (6, (0, 0), VIA_TOPIC),
])
def test_an_apps_set_reaches_the_plugin_and_is_answered(hub, plugin, devices, version, gateway_range, via):
    app, _ = hub.request_app(protocol_version=version, gateway_range=gateway_range)
    for value in (True, False):
        before = len(sets_for(plugin, LAMP_A))
        done = app.switch_device(LAMP_A, ONE_GANG, 1, value, via=via)
        assert done["answer"]["result"] == 0
        command = wait_until(lambda: sets_for(plugin, LAMP_A)[before:], 10, what="the set at the plug-in")[-1]
        assert [(p["index"], p["value"]) for p in command["datapoints"]] == [(1, value)]


def test_a_version_5_session_gets_its_topics_by_name_after_the_handshake(hub, devices):
    app, _ = hub.request_app(protocol_version=5)
    sub = app.handshake_device(LAMP_A, ONE_GANG)["subsession"]

    def named(origin):
        return {t.topic_type for t in session_topics(app, sub["id"], origin)}
    wait_until(lambda: named("subscribed") == {lt.RESET, lt.DATAPOINT_SET, lt.DATAPOINT_GET, lt.TICKET_GET}
               and named("registered") == {lt.DATAPOINT_SYNC, lt.DATAPOINT_SET_RESULT, lt.DATAPOINT_GET_RESULT,
                                           lt.TICKET_GET_RESULT}, 10, what="the sub-device session's topics")


def test_a_device_change_reaches_the_app_as_a_sync_and_the_platform(app_set, platform, hub, plugin, devices):
    app, _ = hub.request_app()
    session = app.handshake_device(LAMP_B, ONE_GANG)["subsession"]
    lamp = platform.wait_online(mac=LAMP_B, timeout=10)["device_id"]
    since_app = app_set.records()[-1]["seq"]
    since = platform.last_seq()
    plugin.send("hub", "/device/sync", {"devices": [{"product_id": ONE_GANG, "mac": LAMP_B,
                                                    "datapoints": [{"index": 1, "value": True}]}]})
    sync = app.wait_subdevice_sync(session["id"], since=since_app)
    assert sync is not None
    platform.wait_received(topic="$6/%d" % lamp, since=since)


def test_handshake_results(platform, hub, devices):
    app, _ = hub.request_app()
    assert app.handshake_device("00158D00EEEE", ONE_GANG)["result"] == 1
    assert app.handshake_device(LAMP_A, ONE_GANG)["result"] == 0
    # Relayed by the cloud there is no app to hold a session.
    outer, raw = gp.relay_request(gp.DEVICE_HANDSHAKE, gp.device_handshake(0x6161, 1, LAMP_A, ONE_GANG, None))
    since = platform.last_seq()
    platform.send_raw(gp.relay_topic(outer, hub.record["device_id"]), raw)
    relayed = platform.wait_received(topic="$s/%d" % hub.record["device_id"], since=since)
    answer = gp.parse_relay_answer(relayed.payload)
    assert answer["parsed"]["result"] == 100


# A length of 9 passes the check (and names no session); 10 does not.
@pytest.mark.parametrize("session_id_length, logged", [
    (8, "OnRecvTopicSubDeviceOperation packet_type:%d" % lt.DATAPOINT_GET),
    (9, "OnRecvTopicSubDeviceOperation not found subdevice:%d" % lt.DATAPOINT_GET),
    (10, "session_id len error![10]"),
])
def test_operation_session_id_lengths(hub, devices, session_id_length, logged):
    app, _ = hub.request_app()
    sub = app.handshake_device(LAMP_A, ONE_GANG)["subsession"]
    session_id = bytes.fromhex(sub["id"]) + b"\x00" * (session_id_length - 8)
    request = gp.subdevice_operation(session_id, lt.DATAPOINT_GET, b"\x00\x00\x00\x01\x00\x01\x00")
    before = hub.qhb.log_count(logged)
    app.publish_gateway(lt.GW_SUBDEVICE_OPERATION, gp.SUBDEVICE_OPERATION, request)
    hub.qhb.wait_log(logged, count=before + 1)
