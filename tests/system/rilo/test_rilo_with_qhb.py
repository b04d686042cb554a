"""rilo with qhb: the scene engine on the gateway's own local broker, its
token from the gateway, its scenes from the platform stand-in, and a
scripted plug-in carrying the devices the scenes read and switch. A scene
started by a device report and one started by its timer each switch a
plug-in device through the gateway."""

import pytest

from rilo_scenes import EVERY_MINUTE, device_trigger, scene, switch_action, timer
from tests.system.plugin.plugin_client import PluginClient, device
from tests.system.scene_link.scene_link_support import start_online_gateway
from tools.harness.qhb_process import wait_until
from tools.harness.rilo_process import Rilo
from tools.platform import products

GATEWAY_MAC = "5CE1B2C3D4F1"
ONE_GANG = products.product_id(products.ONE_GANG)
BUTTON = "00158D00E1B1"
HALL_LIGHT = "00158D00E1B2"
PORCH_LIGHT = "00158D00E1B3"


@pytest.fixture(scope="module")
def home(tmp_path_factory, platform):
    """qhb online at the platform with three one-gang switches of the
    plug-in "hub" online too: {mac: platform record}, qhb and the plug-in."""
    qhb = start_online_gateway(tmp_path_factory.mktemp("qhb"), platform, GATEWAY_MAC)
    plugin = PluginClient(qhb.ptp_port, client_id="rilo-e2e-plugin")
    try:
        plugin.keep_alive_every("hub", 30)
        plugin.wait_heard("hub", "/devices_public")
        macs = (BUTTON, HALL_LIGHT, PORCH_LIGHT)
        plugin.send("hub", "/devices", {"devices": [device(ONE_GANG, mac) for mac in macs]})
        records = {mac: platform.wait_online(mac=mac, timeout=20) for mac in macs}
        for mac in macs:
            qhb.wait_log("ZarniSubDevice %s:%s got datapoint info" % (ONE_GANG, mac), timeout=20)
        yield records, qhb, plugin
    finally:
        plugin.close()
        qhb.stop()
        qhb.remove()


def sets_to(plugin, mac):
    return [m for m in plugin.heard("hub", "/device/set") if m["mac"] == mac]


def wait_switched_on(plugin, mac):
    sets = wait_until(lambda: sets_to(plugin, mac), 20, what="a set of %s at the plug-in" % mac)
    assert sets[0]["datapoints"] == [{"index": 1, "name": "PowerSwitch", "type": 11, "value": True}]


def heard_report(rilo, mac, value):
    return any(mac in line and value in line for line in rilo.log().splitlines()
               if "SEP recv device thing update message:" in line)


def test_platform_scenes_switch_plugin_devices_through_the_gateway(tmp_path, platform, home):
    records, qhb, plugin = home
    button, hall, porch = (str(records[mac]["device_id"]) for mac in (BUTTON, HALL_LIGHT, PORCH_LIGHT))
    platform.set_scenes([
        scene("button-hall", [device_trigger(button, "PowerSwitch", "true", product_id=ONE_GANG)],
              [switch_action(hall, "true", product_id=ONE_GANG)]),
        scene("porch-timer", [timer(EVERY_MINUTE)], [switch_action(porch, "true", product_id=ONE_GANG)]),
    ])
    rilo = Rilo(tmp_path / "rilo", qhb.ptp_port, platform.api_base, platform.ca_file)
    try:
        rilo.start()
        # The token reached rilo through the gateway: the list came from the platform.
        wait_until(lambda: rilo.stored_ids() == ["button-hall", "porch-timer"], 30, what="the platform's scenes")
        rilo.wait_log("PublishEvent E_EVENT_GOT_PRODUCT_SCENE_INFO scene_id: porch-timer")

        # The every-minute timer is due in the minute its schedule is built.
        wait_switched_on(plugin, PORCH_LIGHT)

        # A report that fails the trigger's test starts nothing; one that
        # passes it switches the hall light.
        plugin.send("hub", "/devicestatechange", {"mac": BUTTON, "product_id": ONE_GANG, "state": 1,
                                                  "datapoints": [{"name": "PowerSwitch", "value": False}]})
        wait_until(lambda: heard_report(rilo, BUTTON, "false"), what="the button's report at rilo")
        assert sets_to(plugin, HALL_LIGHT) == []
        plugin.send("hub", "/devicestatechange", {"mac": BUTTON, "product_id": ONE_GANG, "state": 1,
                                                  "datapoints": [{"name": "PowerSwitch", "value": True}]})
        wait_switched_on(plugin, HALL_LIGHT)
        assert sets_to(plugin, BUTTON) == []
        assert rilo.running()
    finally:
        rilo.stop()
