"""qhb's device side with LAN apps over real UDP on loopback: discovery in
both modes, pairing, sessions with both key agreements and both protocol
versions, and the requests of a session."""

import pytest

from tools.app import local_topics as lt, mqttsn
from tools.harness.local_app import TEMPLATE_LOADED
from tools.harness.qhb_process import wait_until
from tools.platform import products

HUB_MAC = "A1B2C3D4E5F6"
HUB_PRODUCT = products.product(products.GATEWAY)["product_id"]
# The hub's own datapoints (the gateway product of the platform stand-in).
# Not datapoint 1: it is the QR-code switch, which the hub reports from its
# stored setting whenever it comes online, gets its template or hears the
# cloud time, so a value set there by an app does not stay.
ALARM_MODE = {"index": 2, "type": "byte", "value": 1}
ALARM_TEXT = {"index": 3, "type": "string", "value": "fire drill"}


def clean(app):
    assert app.refused() == [] and app.violations() == [] and app.describe()["auto_errors"] == []


@pytest.mark.parametrize("mode,version,probe", [
    (5, 6, {}),
    (5, 5, {}),
    (6, 6, {"product_id": HUB_PRODUCT, "mac": HUB_MAC}),
    (6, 5, {"product_id": HUB_PRODUCT}),
])
def test_discovery_connects_and_information_names_the_hub(make_hub, mode, version, probe):
    hub = make_hub(settings={"DetectedMode": mode})
    app = hub.connected_app(mode=mode, protocol_version=version, **probe)
    described = app.describe()["hubs"][0]
    assert described["state"] == "connected" and described["alive"]
    info = described["info"]
    assert (info["mac"], info["product_id"], info["protocol_version"]) == (HUB_MAC, HUB_PRODUCT, 6)
    assert info["client_id"] == described["client_id"]
    clean(app)


def test_probe_naming_another_device_is_not_answered(make_hub):
    hub = make_hub(settings={"DetectedMode": 6})
    stranger = hub.add_app(mode=6, product_id=HUB_PRODUCT, mac="0A0B0C0D0E0F")
    stranger.start_discovery()
    hub.qhb.wait_log("FrameType 1 DEVICE DETECTED not accord!")
    ours = hub.connected_app(mode=6, product_id=HUB_PRODUCT)
    assert ours.describe()["hubs"][0]["state"] == "connected"
    assert stranger.describe()["hubs"] == []


@pytest.mark.parametrize("version", [5, 6])
@pytest.mark.parametrize("form", ["strong", "legacy"])
def test_session_sets_gets_and_probes_datapoints_and_gives_a_ticket(hub, form, version):
    app = hub.connected_app(protocol_version=version, key_form=form)
    pairing = app.pair()
    assert pairing["pairing_id"] >= 1 and len(bytes.fromhex(pairing["signature"])) == 16
    session = app.open_session()
    assert session["form"] == form and len(bytes.fromhex(session["id"])) == 8

    if version < 6:
        # A request may follow its topic's SUBACK at once: its answer topic
        # must be registered by then. The gateway's own request topics of
        # the session come from the core and are not the device's. A topic
        # not acknowledged in time is asked for again: each counts once, in
        # the order it was first asked for.
        def asked():
            first = {}
            for r in app.records():
                packet = r.get("packet") or {}
                name = packet.get("topic_name", "")
                if packet.get("type") in ("REGISTER", "SUBSCRIBE") and session["id"] in name \
                        and not name.startswith("$zarni/gateway/"):
                    first.setdefault(name, packet["type"])
            return list(first.values())
        wait_until(lambda: len(asked()) == 8, what="the session's eight topics")
        assert asked() == ["REGISTER"] * 4 + ["SUBSCRIBE"] * 4
    assert hub.set_datapoints(app, [ALARM_MODE, ALARM_TEXT])["result"] == 0
    whole = app.get_datapoints()["datapoints"]
    assert ALARM_MODE in whole and ALARM_TEXT in whole
    if version >= 6:
        # Version 5 apps have no probe topic.
        assert app.probe_datapoints([ALARM_TEXT["index"]])["datapoints"] == [ALARM_TEXT]

    ticket = app.get_ticket()
    assert ticket["result"] == 0 and ticket["ticket"]
    clean(app)


def test_datapoint_set_is_synced_to_every_session(hub):
    setter = hub.session_app()
    watcher = hub.session_app(key_form="legacy", protocol_version=5)
    # A version-5 app is given its sync topic by a REGISTER after the
    # handshake's answer, and the hub publishes only on a topic whose REGACK
    # it has read: a set read before that is not synced to this app. The
    # stand-in's REGACK is sent before the REGISTER's record can be seen.
    sync_topic = lt.device_topic(lt.DATAPOINT_SYNC, watcher.session()["id"])
    watcher.wait_record(lambda r: r.get("packet") is not None and r["packet"]["type"] == "REGISTER"
                        and r["packet"].get("topic_name") == sync_topic, what="the sync topic's REGISTER")
    since = watcher._owner.seq
    assert hub.set_datapoints(setter, [ALARM_MODE])["result"] == 0
    watcher.wait_record(lambda r: r.get("frame") is not None and r["refused"] is None
                        and r["frame"]["topic_type"] == lt.DATAPOINT_SYNC
                        and ALARM_MODE in r["frame"]["payload"]["datapoints"], since=since, what="the sync")
    clean(setter)
    clean(watcher)


def test_a_template_loaded_again_keeps_the_values_set(hub):
    app = hub.session_app()
    assert hub.set_datapoints(app, [ALARM_MODE, ALARM_TEXT])["result"] == 0
    loaded = hub.qhb.log_count(TEMPLATE_LOADED)
    # A set naming a datapoint the hub lacks makes it fetch its template again.
    app.set_datapoints([{"index": 9, "type": "byte", "value": 1}])
    hub.qhb.wait_log(TEMPLATE_LOADED, count=loaded + 1)
    whole = app.get_datapoints()["datapoints"]
    assert ALARM_MODE in whole and ALARM_TEXT in whole
    clean(app)


def test_weak_key_agreement_refused_when_legacy_keys_are_off(make_hub):
    hub = make_hub(settings={"LocalLegacyKeys": 0})
    weak = hub.connected_app(key_form="legacy")
    assert weak.pairing_handshake()["result"] == 1
    strong = hub.connected_app()
    pairing = strong.pair()
    # A strong pairing does not make a weak session acceptable.
    assert hub.session_result(pairing, key_form="legacy") == 1
    assert strong.open_session()["form"] == "strong"


def test_pairing_with_ticket_is_refused_and_pairing_off_gives_no_pairing(make_hub):
    hub = make_hub()
    app = hub.connected_app()
    answer = app.pairing_handshake(ticket=bytes(range(16)))
    assert answer["result"] == 3
    assert app.pair()["pairing_id"] >= 1

    off = make_hub("off", settings={"PairingOnOff": 0}, mac="A1B2C3D4E5F7")
    refused = off.connected_app()
    assert refused.pairing_handshake()["result"] == 0
    assert refused.pairing_request()["result"] == 2


def test_seventeenth_pairing_gives_up_the_oldest_across_a_restart(hub):
    app = hub.connected_app()
    pairings = [app.pair() for _ in range(17)]
    assert len({p["pairing_id"] for p in pairings}) == 17
    for restarted in (False, True):
        if restarted:
            hub.qhb.stop()
            hub.start()
        assert hub.session_result(pairings[0]) != 0
        for kept in (pairings[1], pairings[16]):
            assert hub.session_result(kept) == 0


@pytest.mark.parametrize("options,device_first", [
    ({"device_range": (300, 12), "gateway_range": (400, 7)}, 300),
    ({"device_range": (1000, 12), "gateway_range": (0, 0)}, 1000),
    ({"long_length": True}, 100),
    ({"fixed_id_type": mqttsn.TOPIC_NORMAL, "qos": 0}, 100),
])
def test_version_6_session_topics_take_the_ids_the_app_named(hub, options, device_first):
    app = hub.connected_app(**options)
    app.pair()
    session = app.open_session()
    assert hub.set_datapoints(app, [ALARM_MODE])["result"] == 0
    assert ALARM_MODE in app.get_datapoints()["datapoints"]
    topics = app.describe()["hubs"][0]
    ids = {t["type"]: t["id"] for t in topics["to_hub"] + topics["from_hub"] if session["id"] in t["name"]}
    assert ids[lt.DATAPOINT_SET] == device_first + 3 and ids[lt.DATAPOINT_GET_RESULT] == device_first + 8
    clean(app)
