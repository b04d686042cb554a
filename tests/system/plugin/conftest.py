import pytest

from plugin_client import PluginClient
from tools.harness.qhb_process import Qhb

GATEWAY_MAC = "E1B2C3D4E5F6"


@pytest.fixture(scope="module")
def gateway(tmp_path_factory, platform):
    """qhb online at the platform stand-in, with its own record there."""
    qhb = Qhb(tmp_path_factory.mktemp("qhb"), platform, mac=GATEWAY_MAC).start()
    try:
        record = platform.wait_online(mac=GATEWAY_MAC, timeout=30)
        qhb.wait_log("Device Online Suc")
        qhb.wait_log("subscribe many topic succeed", count=2)
        qhb.wait_log("PTPManager::OnIPCConnect")
        yield qhb, record
    finally:
        qhb.stop()
        qhb.remove()


@pytest.fixture(scope="module")
def plugin(gateway):
    qhb, _ = gateway
    client = PluginClient(qhb.ptp_port)
    yield client
    client.close()
