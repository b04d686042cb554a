"""The sub-device requests of a local app: search with its flags, window and
product filters, attributes, tickets and unpair, with their result codes."""

import pytest

from conftest import LAMP_A, LAMP_B, LISTED, ONE_GANG, SOCKET_C, TWO_GANG
from tools.app import gateway_payloads as gp
from tools.harness.qhb_process import wait_until


@pytest.fixture(scope="module")
def app(hub, devices):
    connected, _ = hub.request_app()
    return connected


def macs(answer):
    return [d["mac"] for d in answer["devices"]]


@pytest.mark.parametrize("flag, suffix, listed", [
    (gp.FLAG_START_AND_LIST, "/device/search", True),
    (gp.FLAG_LIST, None, True),
    (gp.FLAG_START, "/device/search", False),
    (gp.FLAG_STOP, "/device/stopsearch", False),
    (gp.FLAG_STOP_AND_LIST, "/device/stopsearch", True),
])
def test_search_flags(app, plugin, flag, suffix, listed):
    heard = {s: len(plugin.heard("hub", s)) for s in ("/device/search", "/device/stopsearch")}
    answer = app.search_devices(flag=flag)
    assert answer["result"] == 0
    if listed:
        assert answer["count"] == len(LISTED) and sorted(macs(answer)) == sorted(m for _, m in LISTED)
    else:
        assert answer["count"] == 0 and answer["devices"] == []
    if suffix:
        plugin.wait_heard("hub", suffix, count=heard[suffix] + 1)
    # Served in order: this list answered means no other plug-in search followed.
    app.search_devices(flag=gp.FLAG_LIST)
    for other in heard:
        if other != suffix:
            assert len(plugin.heard("hub", other)) == heard[other]


@pytest.mark.parametrize("window, expected", [
    ({"offset": 1, "limit": 1}, [LAMP_B]),
    ({"offset": 0, "limit": 2}, [LAMP_A, LAMP_B]),
    ({"query": {"oft": 2}}, [SOCKET_C]),
    ({"include": [TWO_GANG]}, [SOCKET_C]),
    ({"exclude": [TWO_GANG]}, [LAMP_A, LAMP_B]),
])
def test_search_window_and_filters_keep_the_count_of_all(app, window, expected):
    answer = app.search_devices(**window)
    assert macs(answer) == expected
    # The count is of every sub-device present.
    assert answer["count"] == len(LISTED)


def test_attributes_get_and_set(app, hub):
    assert app.get_attribute("00158D00ABAB", ONE_GANG)["result"] == 1
    assert app.set_device_name("00158D00ABAB", ONE_GANG, "none")["result"] == 1
    assert app.get_attribute(LAMP_A, ONE_GANG, attribute=2)["attributes"] == []
    assert app.set_device_name(LAMP_A, ONE_GANG, "Desk lamp")["result"] == 0
    named = app.get_attribute(LAMP_A, ONE_GANG)
    assert named["result"] == 0 and named["attributes"] == [{"id": 1, "name": "Desk lamp"}]


def test_tickets_for_paired_devices_only(app):
    assert app.pair_device(LAMP_A, ONE_GANG)["result"] == 0
    answer = app.get_device_tickets([(LAMP_A, ONE_GANG), ("00158D00ABAB", ONE_GANG)])
    assert answer["result"] == 0
    items = {i["mac"]: i["ticket"] for i in answer["items"]}
    assert items["00158D00ABAB"] is None and items[LAMP_A] is not None
    again = app.get_device_tickets([(LAMP_A, ONE_GANG)])
    assert again["items"][0]["ticket"] not in (None, items[LAMP_A])


def test_unpair_marks_the_device_unpaired(app, plugin):
    deletes = len(plugin.heard("hub", "/device/delete"))
    assert app.unpair_device("00158D00ABAB", ONE_GANG)["result"] == 2
    assert app.pair_device(LAMP_B, ONE_GANG)["result"] == 0
    assert LAMP_B in macs(app.list_devices())
    assert app.unpair_device(LAMP_B, ONE_GANG)["result"] == 0
    assert LAMP_B not in macs(app.list_devices())
    assert app.get_device_tickets([(LAMP_B, ONE_GANG)])["items"][0]["ticket"] is None
    # The default mode keeps the device at the plug-in.
    assert len(plugin.heard("hub", "/device/delete")) == deletes
    assert LAMP_B in macs(app.search_devices())
