"""Sub-devices outlive a restart of qhb: saved at stop, loaded at start and
brought online with the identity the platform gave them."""

from plugin_client import PluginClient, device
from tools.harness.qhb_process import Qhb
from tools.platform import products

ONE_GANG = products.product_id(products.ONE_GANG)
GATEWAY_MAC = "F1B2C3D4E5F6"
LAMP = "00158D00C1D1"


def test_subdevices_come_back_online_after_a_restart_without_a_new_activation(tmp_path, platform):
    qhb = Qhb(tmp_path / "qhb", platform, mac=GATEWAY_MAC).start()
    try:
        platform.wait_online(mac=GATEWAY_MAC, timeout=30)
        qhb.wait_log("PTPManager::OnIPCConnect")
        plugin = PluginClient(qhb.ptp_port)
        try:
            plugin.keep_alive("hub", 30)
            plugin.wait_heard("hub", "/devices_public")
            plugin.send("hub", "/devices", {"devices": [device(ONE_GANG, LAMP)]})
            first = platform.wait_online(mac=LAMP, timeout=20)
        finally:
            plugin.close()
        assert qhb.stop() is not None
        since = platform.last_seq()

        # No plug-in speaks after the restart: the stored device comes back
        # by itself.
        qhb.start()
        platform.wait_received(topic="$3/%d" % first["device_id"], since=since, timeout=30)
        again = platform.wait_online(device_id=first["device_id"])
        assert again["activations"] == 1
        assert "ZarniGatewayCore loaded 1 sub-devices" in qhb.log()
    finally:
        qhb.stop()
        qhb.remove()
