"""Unpair by the setting "UnPairDirectDel": 1 also tells the plug-ins to
delete the device, takes it out of the categories and deletes it; another
value only tells the plug-ins. (0, the default, is in test_device_requests.)"""

import pytest

from conftest import LAMP_A, LAMP_B, ONE_GANG, running_hub


@pytest.fixture(scope="module", params=[1, 2])
def hub(request, tmp_path_factory, platform, app_set):
    mac = "E1B2C3D4E5C%d" % request.param
    with running_hub(tmp_path_factory, platform, app_set, mac=mac, UnPairDirectDel=request.param) as started:
        yield started


def macs(answer):
    return [d["mac"] for d in answer["devices"]]


def test_unpair_mode(hub, plugin, devices):
    mode = hub.settings["UnPairDirectDel"]
    app, _ = hub.request_app()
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
