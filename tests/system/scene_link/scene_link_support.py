"""What the scene link's tests share beside their fixtures."""

from tools.harness.qhb_process import Qhb


def start_online_gateway(root, platform, mac, **settings):
    """qhb online at the platform, its scene engine link bound and told so."""
    qhb = Qhb(root, platform, mac=mac, **settings).start()
    platform.wait_online(mac=mac, timeout=30)
    qhb.wait_log("Device Online Suc")
    # The online status follows the online result half a second later.
    qhb.wait_log('Send SEP qhb status message:{"gateway_online":1}')
    return qhb
