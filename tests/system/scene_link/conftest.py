import pytest

from tests.system.plugin.plugin_client import PluginClient
from tools.harness.qhb_process import Qhb
from tools.harness.scene_engine_peer import SceneEnginePeer


def start_online_gateway(root, platform, mac, **settings):
    """qhb online at the platform, its scene engine link bound."""
    qhb = Qhb(root, platform, mac=mac, **settings).start()
    platform.wait_online(mac=mac, timeout=30)
    qhb.wait_log("Device Online Suc")
    # The online status follows the online result half a second later.
    qhb.wait_log('Send SEP qhb status message:{"gateway_online":1}')
    return qhb


@pytest.fixture(scope="module")
def gateway(request, tmp_path_factory, platform):
    mac = request.module.GATEWAY_MAC
    qhb = start_online_gateway(tmp_path_factory.mktemp("qhb"), platform, mac)
    try:
        yield qhb, platform.device(mac=mac)
    finally:
        qhb.stop()
        qhb.remove()


def local_client(gateway, make):
    """A client of the gateway's local broker for the module's tests."""
    client = make(gateway[0].ptp_port)
    yield client
    client.close()


@pytest.fixture(scope="module")
def plugin(gateway):
    yield from local_client(gateway, lambda port: PluginClient(port, client_id="scene-link-plugin"))


@pytest.fixture(scope="module")
def engine(gateway):
    yield from local_client(gateway, SceneEnginePeer)
