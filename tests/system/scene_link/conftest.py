import pytest

from tests.system.plugin.plugin_client import PluginClient
from tests.system.scene_link.scene_link_support import start_online_gateway
from tools.harness.scene_engine_peer import SceneEnginePeer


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
