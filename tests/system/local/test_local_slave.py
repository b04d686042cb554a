"""A master and a slave qhb on loopback: the slave advertises, the master's
device side connects to it, and the slave asks its PTPO plug-ins to switch
over to the master's broker; a refused switch and a lost master both send it
advertising again until it finds the master anew."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugin"))

from plugin_client import PTPO, PluginClient  # noqa: E402
from tools.platform import products  # noqa: E402

MASTER_MAC = "A1B2C3D4E5F6"
PLUGINS = ("ptpo-one", "ptpo-two")


@pytest.fixture
def pair(make_hub):
    """A slave whose two PTPO plug-ins are registered, then its master."""
    master = make_hub("master", settings={"SlaverAllow": 1}, mac=MASTER_MAC, start=False)
    slave = make_hub("slave", mac="B1B2C3D4E5F6", start=False,
                     settings={"RunMode": 1, "LocalMasterPort": master.udp_port})
    slave.start()
    plugins = PluginClient(slave.qhb.ptp_port, client_id="ptpo-plugins")
    # Sent every 2 s, so that one comes after the gateway subscribed.
    for ptp_id in PLUGINS:
        plugins.keep_alive_every(ptp_id, 30, ptpo=True, period=2)
    for ptp_id in PLUGINS:
        plugins.wait_heard(ptp_id, "/gwevent", ptpo=True)
    master.start()
    yield master, slave, plugins
    plugins.close()


def send_optresult(plugins, ptp_id, msg_id, code):
    plugins.send_raw(PTPO + ptp_id + "/optresult", '{"msg_id":%d,"code":%d}' % (msg_id, code))


def test_master_found_switches_each_plugin_once_and_a_refusal_advertises_again(pair):
    master, slave, plugins = pair
    orders = {ptp_id: plugins.wait_heard(ptp_id, "/switch", ptpo=True, timeout=30)[0] for ptp_id in PLUGINS}
    for order in orders.values():
        assert order["product_id"] == products.product(products.GATEWAY)["product_id"]
        assert order["mac"] == "A1 B2 C3 D4 E5 F6"
        assert order["ip"] == "127.0.0.1"
        assert order["port"] == master.qhb.ptp_port
    slave.qhb.wait_log("CALL PTPO switch:")

    # Both confirm: the master's keep-alives give no further order.
    assert [len(plugins.heard(ptp_id, "/switch", ptpo=True)) for ptp_id in PLUGINS] == [1, 1]
    for ptp_id, order in orders.items():
        send_optresult(plugins, ptp_id, order["msg_id"], 1)
    slave.qhb.wait_log("PTPONotifyOptResult retcode:1", count=2)
    advertised = slave.qhb.log_count("Slaver Mode Broadcast ADVERTISE")

    # One refuses: the slave advertises again, and the master's next
    # keep-alive brings each plug-in a new order.
    send_optresult(plugins, PLUGINS[0], orders[PLUGINS[0]]["msg_id"], 0)
    slave.qhb.wait_log("PTPONotifyOptResult retcode:0")
    slave.qhb.wait_log("Slaver Mode Broadcast ADVERTISE", count=advertised + 1, timeout=15)
    for ptp_id in PLUGINS:
        again = plugins.wait_heard(ptp_id, "/switch", count=2, ptpo=True, timeout=60)[1]
        assert (again["mac"], again["port"]) == ("A1 B2 C3 D4 E5 F6", master.qhb.ptp_port)
    assert master.alive() and slave.alive()


def test_a_lost_master_is_searched_for_and_found_again(pair):
    master, slave, plugins = pair
    for ptp_id in PLUGINS:
        plugins.wait_heard(ptp_id, "/switch", ptpo=True, timeout=30)
    master.qhb.stop()
    slave.qhb.wait_log("Advertise again!search MASTER!", timeout=120)
    before = len(plugins.heard(PLUGINS[0], "/switch", ptpo=True))
    master.start()
    for ptp_id in PLUGINS:
        plugins.wait_heard(ptp_id, "/switch", count=before + 1, ptpo=True, timeout=60)
