"""qhb online at the platform stand-in with its local network side on a free
loopback port, a scripted plug-in with a few devices, and apps of the app
stand-in (in this process) that find qhb, pair and open sessions."""

import contextlib
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "plugin"))

from plugin_client import PluginClient, device  # noqa: E402
from tools.app.app_core import AppSet  # noqa: E402
from tools.harness.local_app import LocalHub  # noqa: E402
from tools.platform import products  # noqa: E402

GATEWAY_MAC = "E1B2C3D4E5B7"
ONE_GANG = products.product_id(products.ONE_GANG)
TWO_GANG = products.product_id(products.TWO_GANG)
LAMP_A = "00158D00D0A1"
LAMP_B = "00158D00D0B2"
SOCKET_C = "00158D00D0C3"
LISTED = [(ONE_GANG, LAMP_A), (ONE_GANG, LAMP_B), (TWO_GANG, SOCKET_C)]


@contextlib.contextmanager
def running_hub(tmp_path_factory, platform, apps, mac=GATEWAY_MAC, **settings):
    """A LocalHub online at the platform for the duration of the block."""
    hub = LocalHub(tmp_path_factory.mktemp("qhb"), platform, apps, mac=mac, settings=settings)
    try:
        yield hub.start()
    finally:
        hub.close()


@contextlib.contextmanager
def plugin_of(hub, client_id="local-requests-plugin"):
    """The scripted plug-in on the hub's local broker for the block."""
    client = PluginClient(hub.qhb.ptp_port, client_id=client_id)
    try:
        yield client
    finally:
        client.close()


def report_devices(platform, plugin, listed, ptp_id="hub"):
    """The plug-in `ptp_id` lists the devices `listed` (plug-in device
    members) once qhb asks for its devices; waits until they are online at
    the platform."""
    plugin.keep_alive_every(ptp_id, 30)
    plugin.wait_heard(ptp_id, "/devices_public")
    plugin.send(ptp_id, "/devices", {"devices": listed})
    for member in listed:
        platform.wait_online(mac=member["mac"], timeout=30)


@pytest.fixture(scope="module")
def app_set():
    with AppSet() as apps:
        yield apps


@pytest.fixture(scope="module")
def hub(tmp_path_factory, platform, app_set):
    with running_hub(tmp_path_factory, platform, app_set) as started:
        yield started


@pytest.fixture(scope="module")
def plugin(hub):
    with plugin_of(hub) as client:
        yield client


@pytest.fixture(scope="module")
def devices(platform, hub, plugin):
    """Three devices of the plug-in "hub", online at the platform."""
    report_devices(platform, plugin, [device(p, m) for p, m in LISTED])
    return LISTED
