"""The scene engine's link to qhb, played by a scripted engine on qhb's
local broker: configuration and token from the platform, the gateway's
online status, scene updates, device updates from a plug-in's devices and
sets by datapoint name back to them."""

import json

import pytest

from tests.system.plugin.plugin_client import device
from tools.harness.qhb_process import wait_until
from tools.harness.scene_engine_peer import CONFIG_GET, THING_SET, SceneEnginePeer
from tools.platform import products

GATEWAY_MAC = "5CE1B2C3D4E5"
GATEWAY_PRODUCT = products.product_id(products.GATEWAY)
ONE_GANG = products.product_id(products.ONE_GANG)
LAMP = "00158D00E1A1"
NEW_LAMP = "00158D00E1A2"


@pytest.fixture(scope="module")
def lamp(platform, gateway, plugin):
    """A one-gang switch brought in by the plug-in "hub" and online at the
    platform, and a second one whose activation the platform never answers."""
    qhb, _ = gateway
    platform.activation_fault(NEW_LAMP, None)
    plugin.keep_alive_every("hub", 30)
    plugin.wait_heard("hub", "/devices_public")
    plugin.send("hub", "/devices", {"devices": [device(ONE_GANG, LAMP), device(ONE_GANG, NEW_LAMP)]})
    record = platform.wait_online(mac=LAMP, timeout=20)
    qhb.wait_log("ZarniSubDevice %s:%s got datapoint info" % (ONE_GANG, LAMP), timeout=20)
    # Never activated, it never gets its template either.
    qhb.wait_log("DeviceActivate... ZarniSubDevice %s:%s" % (ONE_GANG, NEW_LAMP), timeout=20)
    return record


def lamp_sets(plugin, mac):
    return [m for m in plugin.heard("hub", "/device/set") if m["mac"] == mac]


def test_first_request_gets_status_then_the_token_that_opens_the_scene_api(platform, gateway, engine):
    qhb, record = gateway
    engine.wait_config_requests(1)
    result = engine.wait_token_results(1)[0]
    # The first request was answered by the status only: no result came
    # before the one with the token.
    assert "token" in engine.results[0]["payload"]
    assert engine.statuses and engine.statuses[0]["online"]
    assert {k: result[k] for k in ("mac", "thing_id", "product_id", "api_host")} == {
        "mac": GATEWAY_MAC, "thing_id": record["device_id"], "product_id": GATEWAY_PRODUCT,
        "api_host": platform.api_base}
    assert result["device_key"] == record["device_key"]
    assert result["expire_in"] == "7200"
    assert engine.api_host == platform.api_base and engine.token == result["token"]
    status, answer = engine.fetch_scene_list(platform.ca_file)
    assert status == 200 and "list" in answer
    log = qhb.log()
    assert "Send QHB config message:" in log
    for secret in (result["token"], record["device_key"]):
        assert secret not in log, "a secret in the log"


def test_late_engine_receives_retained_result_and_status_at_once(gateway, engine):
    qhb, _ = gateway
    token = engine.wait_token_results(1)[0]["token"]
    late = SceneEnginePeer(qhb.ptp_port, client_id="late-scene-engine")
    try:
        # The broker's kept copies, handed over as it subscribes: before
        # anything its own request a second later brings.
        first = late.wait_results(1)[0]
        assert first["retained"] and first["payload"]["token"] == token
        assert late.wait_statuses(1)[0] == {"online": True, "retained": True}
    finally:
        late.close()


def test_code_zero_is_answered_without_token(gateway, engine):
    before = len(engine.results)
    engine.send_raw(CONFIG_GET, json.dumps({"code": 0}))
    result = engine.wait_results(before + 1)[-1]["payload"]
    assert "token" not in result and "expire_in" not in result
    assert result["mac"] == GATEWAY_MAC


def test_cloud_scene_update_becomes_code_1_and_a_fresh_configuration(platform, gateway, engine):
    qhb, record = gateway
    token = engine.wait_token_results(1)[0]["token"]
    requests = len(platform.http_requests("/v2/mqtt/certificate-auth"))
    asked = engine.config_requests
    tokens = len(engine.wait_token_results(1))
    platform.scene_update([{"device_id": record["device_id"], "scene_id": "scene-42", "update_type": 2}])
    assert engine.wait(lambda: engine.updates)[-1] == {"code": 1}
    engine.wait_config_requests(asked + 1)
    assert engine.wait_token_results(tokens + 1)[-1]["token"] == token
    assert len(platform.http_requests("/v2/mqtt/certificate-auth")) == requests
    assert "Scene ID : scene-42" in qhb.log()


def test_plugin_change_reaches_the_engine_as_a_device_status(gateway, plugin, engine, lamp):
    before = len(engine.device_updates)
    plugin.send("hub", "/devicestatechange", {"mac": LAMP, "product_id": ONE_GANG, "state": 1,
                                              "datapoints": [{"name": "PowerSwitch", "value": True}]})
    update = engine.wait_device_updates(before + 1)[-1]
    assert {k: update[k] for k in ("mac", "thing_id", "product_id", "attribute")} == {
        "mac": LAMP, "thing_id": str(lamp["device_id"]), "product_id": ONE_GANG,
        "attribute": {"PowerSwitch": "true"}}
    assert isinstance(update["time"], int) and update["time"] > 1600000000000
    assert update["raw"].endswith(b"\n")


def test_gateways_own_change_carries_the_gateways_ids(gateway, plugin, engine, lamp):
    _, record = gateway
    before = len(engine.device_updates)
    plugin.send("hub", "/device/sync", {"devices": [device(GATEWAY_PRODUCT, GATEWAY_MAC, datapoints=[
        {"index": 2, "value": 3}])]})
    update = engine.wait_device_updates(before + 1)[-1]
    assert (update["mac"], update["thing_id"], update["product_id"]) == (
        GATEWAY_MAC, str(record["device_id"]), GATEWAY_PRODUCT)
    assert update["attribute"] == {"AlarmMode": "3"}


def set_and_wait(platform, plugin, engine, lamp, value):
    """A set by name that the plug-in takes, the platform and the engine
    hear of: every set sent before it has been handled by then."""
    sets = len(lamp_sets(plugin, LAMP))
    # Counted before the set goes out: its answer may be heard before the
    # next line runs.
    heard_before = len(plugin.heard("hub", "/device/set"))
    updates = len(engine.device_updates)
    engine.send_set(lamp["device_id"], ONE_GANG, {"PowerSwitch": value})
    heard = plugin.wait_heard("hub", "/device/set", count=heard_before + 1)[-1]
    assert heard["mac"] == LAMP and len(lamp_sets(plugin, LAMP)) == sets + 1
    assert heard["datapoints"] == [{"index": 1, "name": "PowerSwitch", "type": 11, "value": value == "true"}]
    update = engine.wait_device_updates(updates + 1)[-1]
    assert update["attribute"] == {"PowerSwitch": value}
    wait_until(lambda: {dp["index"]: dp["value"] for dp in platform.device(device_id=lamp["device_id"])[
        "datapoints"]}.get(1) == (value == "true"), 10, what="the platform to show the set")


def test_set_by_name_reaches_the_plugin_then_the_platform_and_the_engine(platform, plugin, engine, lamp):
    set_and_wait(platform, plugin, engine, lamp, "false")
    set_and_wait(platform, plugin, engine, lamp, "true")


def test_refused_set_is_reported_nowhere(platform, plugin, engine, lamp):
    set_and_wait(platform, plugin, engine, lamp, "true")
    sets = len(plugin.heard("hub", "/device/set"))
    updates = len(engine.device_updates)
    since = platform.last_seq()
    engine.send_set(lamp["device_id"], ONE_GANG, {"PowerSwitch": "maybe"})
    set_and_wait(platform, plugin, engine, lamp, "false")
    assert len(plugin.heard("hub", "/device/set")) == sets + 1
    assert len(engine.device_updates) == updates + 1
    assert len(platform.received(topic="$6/%d" % lamp["device_id"], since=since)) == 1


@pytest.mark.parametrize("thing_id", ["0", "not-a-number", "-1"])
def test_set_naming_no_activated_device_changes_nothing(gateway, platform, plugin, engine, lamp, thing_id):
    qhb, _ = gateway
    assert NEW_LAMP not in [d["mac"] for d in platform.devices()]
    sets = len(plugin.heard("hub", "/device/set"))
    updates = len(engine.device_updates)
    engine.send_set(thing_id, ONE_GANG, {"PowerSwitch": "true"})
    set_and_wait(platform, plugin, engine, lamp, "false")
    assert lamp_sets(plugin, NEW_LAMP) == []
    assert len(plugin.heard("hub", "/device/set")) == sets + 1
    assert len(engine.device_updates) == updates + 1
