"""Device events (type 32) of kinds 6 and 7 to the apps that hold a session
with the device, or to every app for a plug-in's result without a MAC, and
one copy each to the cloud on "$v"."""

from conftest import LAMP_A, ONE_GANG
from tools.app import gateway_payloads as gp
from tools.harness.qhb_process import wait_until


def relayed_events(platform, gateway_id, since):
    return [gp.parse_relay_event(r.payload)["parsed"]
            for r in platform.received(topic="$v/%d" % gateway_id, since=since)]


def test_state_and_operation_result_of_a_device_reach_its_app_and_the_cloud(app_set, platform, hub, plugin,
                                                                             devices):
    app, _ = hub.request_app()
    assert app.handshake_device(LAMP_A, ONE_GANG)["result"] == 0
    since_app = app_set.records()[-1]["seq"]
    since = platform.last_seq()
    plugin.send("hub", "/device/optresult", {"msg_id": 7, "mac": LAMP_A, "opttype": 3, "code": 1,
                                             "desc": "jammed"})
    event = app.wait_event(gp.OPT_RESULT_EVENT, since=since_app)
    assert (event["mac"], event["product_id"], event["opt_type"], event["opt_code"], event["message"]) == \
        (LAMP_A, ONE_GANG, 3, 1, "jammed")
    cloud = platform.wait_received(topic="$v/%d" % hub.record["device_id"], since=since)
    assert gp.parse_relay_event(cloud.payload)["parsed"]["mac"] == LAMP_A

    since_app = app_set.records()[-1]["seq"]
    plugin.send("hub", "/devicestatechange", {"mac": LAMP_A, "product_id": ONE_GANG, "state": 0})
    state = app.wait_event(gp.STATE_EVENT, since=since_app)
    assert (state["mac"], state["product_id"]) == (LAMP_A, ONE_GANG)


def test_an_operation_result_without_mac_goes_to_every_app_and_a_copy_each_to_the_cloud(app_set, platform, hub,
                                                                                        plugin, devices):
    apps = [hub.request_app()[0] for _ in range(2)]
    with_session = len([a for a in app_set.apps.values() if a.session() is not None])
    since_app = app_set.records()[-1]["seq"]
    since = platform.last_seq()
    plugin.send("hub", "/device/optresult", {"msg_id": 8, "mac": "", "opttype": 9, "code": 0, "desc": "done"})
    for app in apps:
        event = app.wait_event(gp.OPT_RESULT_EVENT, since=since_app)
        assert (event["mac"], event["product_id"], event["opt_type"], event["message"]) == ("", "", 9, "done")
    platform.wait_received(topic="$v/%d" % hub.record["device_id"], since=since)
    wait_until(lambda: len([e for e in relayed_events(platform, hub.record["device_id"], since)
                            if e.get("opt_type") == 9]) == with_session, 10, what="one cloud copy per app")
