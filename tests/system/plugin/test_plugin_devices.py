"""A scripted plug-in on qhb's local broker brings devices in; the platform
stand-in sees them as sub-devices of the gateway: activated, online,
reporting on "$6", set on "$7" and answering on "$8"."""

import pytest

from plugin_client import device
from tools.platform import products

ONE_GANG = products.product_id(products.ONE_GANG)
TWO_GANG = products.product_id(products.TWO_GANG)
HALL = "00158D00A1B1"
STAIRS = "00158D00A1B2"
PORCH = "00158D00A1B3"
GARAGE = "00158D00A1B4"
SHED = "00158D00A1B5"
CELLAR = "00158D00A1B6"


def bring_in(platform, qhb, product_id, mac, timeout=20):
    """Waits until the device is online at the platform and has its template."""
    record = platform.wait_online(mac=mac, timeout=timeout)
    qhb.wait_log("ZarniSubDevice %s:%s got datapoint info" % (product_id, mac), timeout=timeout)
    return record


def value_at_platform(platform, device_id, index):
    points = {dp["index"]: dp["value"] for dp in platform.device(device_id=device_id)["datapoints"]}
    return points.get(index)


def wait_value(platform, device_id, index, value, timeout=10):
    from tools.harness.qhb_process import wait_until
    wait_until(lambda: value_at_platform(platform, device_id, index) == value, timeout,
               what="datapoint %d of %d to be %r" % (index, device_id, value))


@pytest.fixture(scope="module")
def hub(platform, gateway, plugin):
    """The plug-in "hub", kept alive, whose device list was asked for and sent."""
    qhb, _ = gateway
    plugin.keep_alive_every("hub", 30)
    plugin.wait_heard("hub", "/devices_public")
    plugin.send("hub", "/devices", {"devices": [device(ONE_GANG, HALL, name="Hall light"),
                                                device(TWO_GANG, STAIRS, state=1, push=True)]})
    return {mac: bring_in(platform, qhb, product, mac) for product, mac in ((ONE_GANG, HALL), (TWO_GANG, STAIRS))}


def test_device_list_asked_for_at_first_keep_alive_becomes_activated_subdevices(gateway, plugin, hub):
    qhb, gateway_record = gateway
    assert plugin.heard("hub", "/devices_public")[0] == {"code": 1}
    assert not plugin.heard("hub", "/ptp_keepalive/result"), "the first keep-alive is not answered"
    for mac, product in ((HALL, ONE_GANG), (STAIRS, TWO_GANG)):
        assert hub[mac]["product_id"] == product
        assert hub[mac]["gateway_id"] == gateway_record["device_id"]
    assert "device_name: Hall light" in qhb.log()


def test_sync_with_datapoints_is_reported_on_6(platform, plugin, hub):
    hall = hub[HALL]["device_id"]
    since = platform.last_seq()
    plugin.send("hub", "/device/sync", {"devices": [device(ONE_GANG, HALL, datapoints=[{"name": "PowerSwitch", "value": True}])]})
    platform.wait_received(topic="$6/%d" % hall, since=since)
    wait_value(platform, hall, 1, True)
    plugin.send("hub", "/device/sync", {"devices": [device(ONE_GANG, HALL, datapoints=[{"index": 1, "value": False}])]})
    wait_value(platform, hall, 1, False)


def test_cloud_set_reaches_the_plugin_as_device_set_and_is_answered_on_8(platform, plugin, hub):
    hall = hub[HALL]["device_id"]
    before = len(plugin.heard("hub", "/device/set"))
    answer = platform.send_set(hall, [{"index": 1, "type": 1, "value": True}])
    assert answer["answered"] and answer["answer"]["result"] == 0
    command = plugin.wait_heard("hub", "/device/set", count=before + 1)[-1]
    assert command["product_id"] == ONE_GANG and command["mac"] == HALL
    assert command["datapoints"] == [{"index": 1, "name": "PowerSwitch", "type": 11, "value": True}]
    assert isinstance(command["msg_id"], int)
    wait_value(platform, hall, 1, True)


def test_switch_pressed_at_the_hub_reaches_the_platform(platform, plugin, hub):
    stairs = hub[STAIRS]["device_id"]
    plugin.send("hub", "/devicestatechange", {"mac": STAIRS, "product_id": TWO_GANG, "state": 1,
                                              "datapoints": [{"name": "PowerSwitch_2", "value": True}]})
    wait_value(platform, stairs, 2, True)


def test_new_device_comes_online_and_its_departure_takes_it_off(platform, gateway, plugin, hub):
    qhb, _ = gateway
    plugin.send("hub", "/device/new", device(ONE_GANG, PORCH, name="Porch"))
    porch = platform.wait_online(mac=PORCH, timeout=20)
    plugin.send("hub", "/device/left", device(ONE_GANG, PORCH))
    platform.wait_offline(device_id=porch["device_id"])
    qhb.wait_log("DeleteSubDevice %s:%s del ok." % (ONE_GANG, PORCH))


def test_device_first_heard_of_in_a_sync_reports_its_values(platform, gateway, plugin, hub):
    qhb, _ = gateway
    plugin.send("hub", "/device/sync", {"devices": [device(ONE_GANG, CELLAR, datapoints=[{"name": "PowerSwitch",
                                                                                          "value": True}])]})
    cellar = bring_in(platform, qhb, ONE_GANG, CELLAR)
    wait_value(platform, cellar["device_id"], 1, True)


def test_offline_notice_and_a_busy_platform_retried_after_five_seconds(platform, gateway, plugin, hub):
    qhb, _ = gateway
    stairs = hub[STAIRS]["device_id"]
    plugin.send("hub", "/deviceoffline", {"dev_id": STAIRS})
    platform.wait_offline(device_id=stairs)
    platform.online_fault(stairs, 2, count=1)
    plugin.send("hub", "/device/sync", {"devices": [device(TWO_GANG, STAIRS, state=1)]})
    qhb.wait_log("ZarniSubDevice %s:%s SubDevice online try again!" % (TWO_GANG, STAIRS), timeout=15)
    platform.wait_online(device_id=stairs, timeout=10)


def test_device_unknown_at_online_is_deleted_at_the_plugin(platform, gateway, plugin, hub):
    qhb, _ = gateway
    plugin.send("hub", "/device/new", device(ONE_GANG, GARAGE))
    garage = platform.wait_online(mac=GARAGE, timeout=20)["device_id"]
    platform.online_fault(garage, 1, count=1)
    plugin.send("hub", "/deviceoffline", {"dev_id": GARAGE})
    platform.wait_offline(device_id=garage)
    plugin.send("hub", "/device/sync", {"devices": [device(ONE_GANG, GARAGE, state=1)]})
    deletes = plugin.wait_heard("hub", "/device/delete")
    assert {k: deletes[-1][k] for k in ("product_id", "mac", "code")} == {"product_id": ONE_GANG, "mac": GARAGE, "code": 2}
    assert "online nodevice handle:delete subdevice." in qhb.log()


def test_hostile_or_foreign_messages_change_nothing(platform, gateway, plugin, hub):
    qhb, gateway_record = gateway
    hall = hub[HALL]["device_id"]
    stairs = hub[STAIRS]["device_id"]
    plugin.send("hub", "/device/sync", {"devices": [device(ONE_GANG, HALL, datapoints=[{"name": "PowerSwitch", "value": True}])]})
    wait_value(platform, hall, 1, True)
    # One connection: the broker keeps the order, so the last message
    # handled means every one before it was handled too.
    plugin.send("intruder", "/device/sync", {"devices": [device(ONE_GANG, HALL, datapoints=[{"name": "PowerSwitch", "value": False}])]})
    plugin.send("intruder", "/device/left", device(ONE_GANG, HALL))
    plugin.send("intruder", "/devices", {"devices": [device(ONE_GANG, gateway_record["mac"])]})
    plugin.send_raw("$zarni/ptp/" + "x" * 300 + "/device/sync", b'{"devices":[]}')
    plugin.send("hub", "/device/sync", b'{"devices":[{"product_id":')
    plugin.send("hub", "/device/sync", {"devices": [device(ONE_GANG, "00158D00A1B1" * 50)]})
    plugin.send("hub", "/devices", {"devices": "all"})
    plugin.send("hub", "/device/sync", {"devices": [device(TWO_GANG, STAIRS, datapoints=[{"name": "PowerSwitch_1", "value": True}])]})
    wait_value(platform, stairs, 1, True)
    assert value_at_platform(platform, hall, 1) is True
    assert platform.device(device_id=hall)["online"]
    assert [d["device_id"] for d in platform.devices() if d["mac"] == gateway_record["mac"]] == \
        [gateway_record["device_id"]], "the gateway's MAC is no sub-device"
    assert qhb.process.poll() is None


def test_silent_plugin_is_removed_and_its_devices_go_offline(platform, gateway, plugin, hub):
    qhb, _ = gateway
    plugin.keep_alive("brief", 3)
    plugin.wait_heard("brief", "/devices_public")
    plugin.send("brief", "/devices", {"devices": [device(ONE_GANG, SHED)]})
    shed = platform.wait_online(mac=SHED, timeout=20)["device_id"]
    # Silent from here on: gone once 2.5 intervals have passed.
    event = plugin.wait_heard("brief", "/gwevent", ptpo=True, timeout=15)[-1]
    assert event == {"gwcode": 6, "param1": "brief"}
    platform.wait_offline(device_id=shed, timeout=10)
    qhb.wait_log("PTP remove handle,ptpid:brief")
    assert platform.device(device_id=hub[HALL]["device_id"])["online"], "another plug-in's devices stay"
