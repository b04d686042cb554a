"""qhb serves the requests of apps with a session on its gateway topics, and
the same requests relayed by the cloud: topics of a session by protocol
version, answers, the transparent messages, pairing and the device list."""

import pytest

from conftest import LAMP_A, LAMP_B, ONE_GANG
from tools.app import gateway_payloads as gp, local_topics as lt
from tools.harness.local_app import session_topics
from tools.harness.qhb_process import wait_until

SUBSCRIBED = {lt.GW_SUBDEVICE, lt.GW_MODULE, lt.GW_SUBDEVICE_OPERATION}
REGISTERED_V6 = {lt.GW_RESULT, lt.GW_EVENT, lt.GW_SUBDEVICE_OPERATION_RESULT, lt.GW_SUBDEVICE_SYNC}


def gateway_topics(app, origin):
    """Types of the session's gateway topics the hub took by name."""
    return {t.topic_type for t in session_topics(app, app.session()["id"], origin)
            if t.name.startswith("$zarni/gateway/")}


@pytest.mark.parametrize("version, gateway_range, subscribed, registered", [
    (5, None, SUBSCRIBED, {lt.GW_RESULT}),
    (6, (0, 0), SUBSCRIBED, REGISTERED_V6),
    # Pre-assigned ids: the local side took the gateway topics itself.
    (6, None, set(), set()),
])
def test_session_topics_by_protocol_version(hub, version, gateway_range, subscribed, registered):
    app, _ = hub.request_app(protocol_version=version, gateway_range=gateway_range)
    wait_until(lambda: gateway_topics(app, "subscribed") == subscribed
               and gateway_topics(app, "registered") == registered, 15,
               what="the gateway topics of a version %d session" % version)
    # In each form, a request on the session's subdevice topic is answered
    # on its result topic.
    assert app.list_devices()["result"] == 0


def test_pair_and_device_list(hub, devices):
    app, _ = hub.request_app()
    platform_ids = {}
    for mac in (LAMP_A, LAMP_B):
        answer = app.pair_device(mac, ONE_GANG)
        assert answer["result"] == 0
        platform_ids[mac] = answer["device_id"]
    assert app.pair_device("00158D00FFFF", ONE_GANG)["result"] == 2
    listed = app.list_devices()
    assert listed["result"] == 0
    paired = {d["mac"]: d["device_id"] for d in listed["devices"]}
    assert paired == platform_ids
    assert listed["count"] == len(listed["devices"])


@pytest.mark.parametrize("text_length, result", [(5, 0), (1022, 0), (1023, 1)])
def test_transparent_message_to_the_plugins(hub, plugin, text_length, result):
    app, _ = hub.request_app()
    text = "x" * text_length
    plugin.keep_alive_every("hub", 30)
    before = len(plugin.heard("hub", "/cg_custom_msg"))
    answer = app.send_transparent(0, text)
    assert answer["result"] == result
    if result == 0:
        heard = plugin.wait_heard("hub", "/cg_custom_msg", count=before + 1)
        assert heard[-1] == {"type": "text", "body": text}


def test_tag_requests_get_no_answer(app_set, hub):
    app, _ = hub.request_app()
    since = app_set.records()[-1]["seq"] if app_set.records() else 0
    for tag_type in (73, 75, 77, 79):
        app.gateway_request(tag_type, gp.head(tag_type, 1), wait=False)
    # Requests are served in order: once this one is answered, the tags were read.
    assert app.list_devices()["result"] == 0
    answered = {f.get("payload_type") for f in app.frames(lt.GW_RESULT, since)}
    assert answered == {gp.answer_type(gp.DEVICES_GET)}


def relay_ask(platform, gateway_id, payload_type, payload, topic_id=None, timeout=15):
    outer, raw = gp.relay_request(payload_type, payload)
    since = platform.last_seq()
    platform.send_raw(gp.relay_topic(outer, topic_id or gateway_id), raw)

    def answered():
        for record in platform.received(topic="$s/%d" % gateway_id, since=since):
            relayed = gp.parse_relay_answer(record.payload)
            parsed = relayed.get("parsed") or {}
            if parsed.get("msg_id") == int.from_bytes(payload[:4], "big"):
                return dict(parsed, outer_type=relayed["outer_type"])
        return None
    return wait_until(answered, timeout, 0.05, what="the relayed answer to %d" % payload_type)


def test_relayed_subdevice_requests_answered_on_s(platform, hub, devices):
    gateway_id = hub.record["device_id"]
    answer = relay_ask(platform, gateway_id, gp.DEVICE_PAIR, gp.device_pair(0x5151, 3, LAMP_B, ONE_GANG))
    assert answer["result"] == 0 and answer["outer_type"] == gp.RELAY_ANSWER
    listed = relay_ask(platform, gateway_id, gp.DEVICES_GET, gp.devices_get(0x5152, 4))
    assert LAMP_B in {d["mac"] for d in listed["devices"]}


def test_a_plugins_custom_message_reaches_each_app_and_the_cloud(app_set, platform, hub, plugin):
    apps = [hub.request_app()[0] for _ in range(2)]
    since_app = app_set.records()[-1]["seq"]
    since = platform.last_seq()
    answered = hub.qhb.log_count("Transparent To App Result Suc!")
    plugin.send("hub", "/ptp_custom_msg", {"type": "json", "body": "{\"scene\":4}"})
    for app in apps:
        frame = wait_until(lambda: next((f for f in app.frames(lt.GW_RESULT, since_app)
                                          if f.get("payload_type") == gp.TRANSPARENT_TOAPP), None), 10,
                           what="the custom message at %s" % app.name)
        assert (frame["parsed"]["msg_type"], frame["parsed"]["text"]) == (1, "{\"scene\":4}")
    # Each app answers with 103, which qhb logs.
    hub.qhb.wait_log("Transparent To App Result Suc!", count=answered + len(apps))
    cloud = gp.parse_relay_answer(platform.wait_received(topic="$s/%d" % hub.record["device_id"], since=since).payload)
    assert cloud["parsed"]["text"] == "{\"scene\":4}"
