import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "plugin"))

from automation_client import Relay  # noqa: E402
from plugin_client import PluginClient, device  # noqa: E402
from tools.harness.qhb_process import Qhb  # noqa: E402
from tools.platform import products  # noqa: E402
from tools.trigger_engine.engine import TriggerEngine  # noqa: E402

GATEWAY_MAC = "E1B2C3D4E5A1"
ONE_GANG = products.product_id(products.ONE_GANG)
TWO_GANG = products.product_id(products.TWO_GANG)
LAMP_A = "00158D00C0A1"
LAMP_B = "00158D00C0B2"
LAMP_C = "00158D00C0C3"
SOCKET_D = "00158D00C0D4"


@pytest.fixture(scope="module")
def gateway(tmp_path_factory, platform):
    """qhb online at the platform stand-in, answering relayed requests."""
    qhb = Qhb(tmp_path_factory.mktemp("qhb"), platform, mac=GATEWAY_MAC).start()
    try:
        record = platform.wait_online(mac=GATEWAY_MAC, timeout=30)
        qhb.wait_log("ZarniTriggerManager IPCClient Initiated!")
        relay = Relay(platform, record["device_id"])
        relay.wait_ready()
        yield qhb, record, relay
    finally:
        qhb.stop()
        qhb.remove()


@pytest.fixture(scope="module")
def plugin(gateway):
    qhb, _, _ = gateway
    client = PluginClient(qhb.ptp_port, client_id="automation-plugin")
    yield client
    client.close()


@pytest.fixture(scope="module")
def devices(platform, gateway, plugin):
    """Four devices of the plug-in "hub", online at the platform with their templates."""
    qhb, _, _ = gateway
    plugin.keep_alive_every("hub", 30)
    plugin.wait_heard("hub", "/devices_public")
    listed = [(ONE_GANG, LAMP_A), (ONE_GANG, LAMP_B), (ONE_GANG, LAMP_C), (TWO_GANG, SOCKET_D)]
    plugin.send("hub", "/devices", {"devices": [device(p, m) for p, m in listed]})
    for product_id, mac in listed:
        platform.wait_online(mac=mac, timeout=30)
        qhb.wait_log("ZarniSubDevice %s:%s got datapoint info" % (product_id, mac), timeout=30)
    return listed


@pytest.fixture(scope="module")
def engine(gateway, tmp_path_factory):
    qhb, _, _ = gateway
    standin = TriggerEngine("127.0.0.1", qhb.ptp_port,
                            os.path.join(str(tmp_path_factory.mktemp("engine")), "received.jsonl"),
                            delay_unit=0.01).start()
    yield standin
    assert standin.errors() == []
    standin.stop()
