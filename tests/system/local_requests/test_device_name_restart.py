"""A device name that an app sets (attribute 28, id 1) is the user's: qhb
keeps it over a restart, and a plug-in that lists the device again with a
name of its own does not replace it. A rename sends nothing to the
platform: a platform that holds a name keeps it, and one that holds none is
given the device's name when a plug-in's list next initialises it."""

import pytest

from conftest import ONE_GANG, plugin_of, report_devices, running_hub
from plugin_client import device
from tools.app import gateway_payloads as gp

APP_NAME = "Desk lamp"
PLUGIN_NAME = "Hall light 1"


def listed_again(hub, app, plugin, member):
    """The plug-in lists the device once more. Its messages are handled in
    order: once an operation result sent after the list reaches the app,
    the list was taken."""
    since = hub.apps.records()[-1]["seq"]
    plugin.send("hub", "/devices", {"devices": [member]})
    plugin.send("hub", "/device/optresult", {"msg_id": 1, "mac": "", "opttype": 9, "code": 0, "desc": "listed"})
    app.wait_event(gp.OPT_RESULT_EVENT, since=since)


def names(app, mac):
    answer = app.get_attribute(mac, ONE_GANG)
    assert answer["result"] == 0
    return answer["attributes"]


@pytest.mark.parametrize("first_name, cloud_name, lamp_mac, gateway_mac", [
    (None, APP_NAME, "00158D00D1A1", "E1B2C3D4E5D1"),
    (PLUGIN_NAME, PLUGIN_NAME, "00158D00D1A2", "E1B2C3D4E5D2"),
])
def test_a_name_set_by_an_app_survives_a_restart_and_the_plugins_name(tmp_path_factory, platform, app_set,
                                                                      first_name, cloud_name, lamp_mac,
                                                                      gateway_mac):
    first = device(ONE_GANG, lamp_mac, **({"name": first_name} if first_name else {}))
    renamed = device(ONE_GANG, lamp_mac, name=PLUGIN_NAME)
    named = [{"id": 1, "name": APP_NAME}]
    with running_hub(tmp_path_factory, platform, app_set, mac=gateway_mac) as hub:
        with plugin_of(hub) as plugin:
            report_devices(platform, plugin, [first])
            updated = "%s UPDATE NAME suc!" % lamp_mac
            if first_name:
                hub.qhb.wait_log(updated)
            app, _ = hub.request_app()
            paired = app.pair_device(lamp_mac, ONE_GANG)
            assert paired["result"] == 0
            assert app.set_device_name(lamp_mac, ONE_GANG, APP_NAME)["result"] == 0
            listed_again(hub, app, plugin, renamed)
            assert names(app, lamp_mac) == named
            # The one name update of the run: the plug-in's first name, or
            # else the app's, as the list asked for one.
            hub.qhb.wait_log(updated)

        hub.qhb.stop()
        hub.start()
        app, _ = hub.request_app()
        assert names(app, lamp_mac) == named
        entries = {d["mac"]: d for d in app.list_devices()["devices"]}
        assert (entries[lamp_mac]["device_id"], entries[lamp_mac]["paired"]) == (paired["device_id"], 1)

        with plugin_of(hub) as plugin:
            report_devices(platform, plugin, [renamed])
            listed_again(hub, app, plugin, renamed)
            assert names(app, lamp_mac) == named
        assert platform.device(mac=lamp_mac)["name"] == cloud_name
        # Asked for only once the device had its id, and then once.
        assert hub.qhb.log_count(updated) == 1
        assert "%s UPDATE NAME fail" % lamp_mac not in hub.qhb.log()
