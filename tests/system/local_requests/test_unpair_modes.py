"""Unpair by the setting "UnPairDirectDel": 1 also tells the plug-ins to
delete the device, takes it out of the categories and deletes it; another
value only tells the plug-ins. (0, the default, is in test_device_requests.)"""

import pytest

from conftest import LAMP_A, LAMP_B, ONE_GANG, connect_app, start_gateway


@pytest.fixture(scope="module", params=[1, 2])
def gateway(request, tmp_path_factory, platform):
    mac = "E1B2C3D4E5C%d" % request.param
    started = start_gateway(tmp_path_factory, platform, mac=mac, UnPairDirectDel=request.param)
    yield started + (request.param,)
    started[0].stop()
    started[0].remove()


def macs(answer):
    return [d["mac"] for d in answer["devices"]]


def test_unpair_mode(app_set, gateway, plugin, devices):
    _, _, udp_port, mode = gateway
    app, _ = connect_app(app_set, udp_port)
    assert app.pair_device(LAMP_A, ONE_GANG)["result"] == 0
    deletes = len(plugin.heard("hub", "/device/delete"))
    assert app.unpair_device(LAMP_A, ONE_GANG)["result"] == 0
    command = plugin.wait_heard("hub", "/device/delete", count=deletes + 1)[-1]
    assert (command["product_id"], command["mac"], command["code"]) == (ONE_GANG, LAMP_A, 0)
    present = macs(app.search_devices())
    if mode == 1:
        assert LAMP_A not in present and LAMP_A not in macs(app.list_devices())
    else:
        assert LAMP_A in present and LAMP_A in macs(app.list_devices())
    assert LAMP_B in present
