"""qhb online at the platform stand-in with its local network side on a free
loopback port, a scripted plug-in with a few devices, and apps of the app
stand-in (in this process) that find qhb, pair and open sessions."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "plugin"))

from plugin_client import PluginClient, device  # noqa: E402
from tools.app import local_topics as lt  # noqa: E402
from tools.app.app_core import AppSet  # noqa: E402
from tools.common.net import free_port  # noqa: E402
from tools.harness.qhb_process import Qhb, wait_until  # noqa: E402
from tools.platform import products  # noqa: E402

GATEWAY_MAC = "E1B2C3D4E5B7"
ONE_GANG = products.product_id(products.ONE_GANG)
TWO_GANG = products.product_id(products.TWO_GANG)
LAMP_A = "00158D00D0A1"
LAMP_B = "00158D00D0B2"
SOCKET_C = "00158D00D0C3"
LISTED = [(ONE_GANG, LAMP_A), (ONE_GANG, LAMP_B), (TWO_GANG, SOCKET_C)]


def start_gateway(tmp_path_factory, platform, mac=GATEWAY_MAC, **extra):
    """qhb online, its local side on a port of its own; (qhb, record, udp port)."""
    udp_port = free_port()
    settings = dict({"UseInner": 1, "LocalUdpPort": udp_port, "LocalBroadcastAddr": "127.0.0.1"}, **extra)
    qhb = Qhb(tmp_path_factory.mktemp("qhb"), platform, mac=mac, extra_settings=settings).start()
    try:
        record = platform.wait_online(mac=mac, timeout=30)
    except BaseException:
        qhb.stop()
        qhb.remove()
        raise
    return qhb, record, udp_port


@pytest.fixture(scope="module")
def gateway(tmp_path_factory, platform):
    started = start_gateway(tmp_path_factory, platform)
    yield started
    started[0].stop()
    started[0].remove()


@pytest.fixture(scope="module")
def plugin(gateway):
    qhb = gateway[0]
    client = PluginClient(qhb.ptp_port, client_id="local-requests-plugin")
    yield client
    client.close()


@pytest.fixture(scope="module")
def devices(platform, gateway, plugin):
    """Three devices of the plug-in "hub", online at the platform."""
    qhb = gateway[0]
    plugin.keep_alive_every("hub", 30)
    plugin.wait_heard("hub", "/devices_public")
    plugin.send("hub", "/devices", {"devices": [device(p, m) for p, m in LISTED]})
    for product_id, mac in LISTED:
        platform.wait_online(mac=mac, timeout=30)
    return LISTED


@pytest.fixture(scope="module")
def app_set():
    with AppSet() as apps:
        yield apps


def connect_app(app_set, udp_port, **options):
    """A new app that advertises until qhb connects, then pairs and opens a
    session; the app and its session."""
    app = app_set.add_app(hub_port=udp_port, broadcast="127.0.0.1", discovery_interval=0.2, **options)
    app.start_discovery()
    app.wait_connected(timeout=20)
    app.stop_discovery()
    app.wait_info(timeout=20)
    app.pair()
    session = app.open_session()
    # Requests wait for their answer's topic: agreed by id, or registered by
    # qhb after the session opened.
    wait_until(lambda: any(t.topic_type == lt.GW_RESULT for t in hub_topics(app, session["id"])), 15,
               what="the session's result topic")
    return app, session


def hub_topics(app, ident, origin=None):
    """The link's topics named after that session (all, or of one origin),
    read under the app's lock as its receive thread changes them."""
    with app._cond:
        link = app.link()
        topics = list(link.to_hub.values()) + list(link.from_hub.values())
    return [t for t in topics if t.ident == ident and (origin is None or t.origin == origin)]
