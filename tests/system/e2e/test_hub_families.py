"""Every device family of the hub, not only switches, through the whole
chain: hub service stand-in, tarvomelora, qhb and the platform stand-in, all
as processes. A status change at the hub reaches the platform as the
family's datapoints; a set from the platform becomes the family's hub
request, changes the device at the hub and comes back as its new state.

Datapoint indexes and types are looked up by name in the adapter's family
table, from which the platform builds its templates."""

import pytest

from chain_support import started_box
from faults_support import last_request_seq
from tools.harness.zarni_system import wait_until
from tools.platform import products

TEMPLATES = products.family_templates()


def online(box, sn):
    device = box.wait_subdevice_online(sn, timeout=60)
    assert device["gateway_id"] == box.gateway["device_id"]
    return device


def datapoint(product, name):
    """(index, type) of a named datapoint of a product."""
    for entry in TEMPLATES[product]:
        if entry["name"] == name:
            return entry["index"], entry["type"]
    raise KeyError("%s has no datapoint %s" % (product, name))


def wait_values(box, device, product, values, timeout=15):
    for name, value in values.items():
        box.wait_reported(device["device_id"], datapoint(product, name)[0], value, timeout=timeout)


def node_status(box, nodeid):
    home = box.hub.home()
    channels = [c for d in home["devices"] for c in d["channels"]]
    channels += [u for g in home["central_ac_gws"] for u in g["indoor_units"]]
    return next(c["status"] for c in channels if c["nodeid"] == nodeid)


def node_requests(box, node, since, count=1, timeout=15):
    """The control requests to one node since a mark, once there are `count`
    of them; the adapter placing its devices in its room ("RQ_Config") may
    come between."""
    def enough():
        found = [r for r in box.hub.requests(since=since) if r["nodeid"] == node and r["requester"] != "RQ_Config"]
        return found if len(found) >= count else None
    return wait_until(enough, timeout, what="%d requests to node %s" % (count, node))


def state_changes(peer, sn, since, count=0):
    """The adapter's "/devicestatechange" reports for one device since a mark,
    once at least `count` of them have come."""
    def reports():
        return [m for m in peer.received("/devicestatechange", since) if m and m.get("mac") == sn]
    wait_until(lambda: len(reports()) >= count, 15, what="%d reports of %s on the local broker" % (count, sn))
    return reports()


@pytest.fixture(scope="module")
def box(tmp_path_factory, platform, request):
    with started_box(tmp_path_factory, platform, request, "families") as system:
        yield system


@pytest.fixture(scope="module")
def peer(box):
    """Hears what the adapter tells the gateway on the local broker, from the
    moment its subscription holds."""
    listener = box.local_peer()
    probe = box.ptp_topic("/e2e_probe")
    wait_until(lambda: listener.publish(probe, {}) or listener.received("/e2e_probe"), 15,
               what="the local peer's subscription")
    return listener


# Values the demo home starts with, as the platform must know them before any
# event: the adapter's answer to the gateway's device list carries them.
INITIAL = {
    "SOS button": ("00124B001CD50009", "440400", {"Alarm": False, "Battery": 95}),
    "motion sensor": ("00124B001CD5000B", "440200", {"Battery": 64}),
    "door sensor": ("00124B001CD5000C", "440100", {"Battery": 100}),
    "floor heating": ("00124B001CD5000D", "450300", {"CurrentTemperature": 195}),
    "fresh air": ("00124B001CD5000F", "450200", {"CurrentTemperature": 240, "FilterTimeLeft": 2800}),
    "wired controller": ("00124B001CD50012", "450101", {"ShutdownTimer": 0, "CurrentTemperature": 260}),
    "indoor unit": ("00124B001CD60001", "450401", {"CurrentTemperature": 27, "FanSpeed": 3}),
}


@pytest.mark.parametrize("family", sorted(INITIAL))
def test_current_values_reach_the_platform_with_the_device_list(box, family):
    sn, product, values = INITIAL[family]
    wait_values(box, online(box, sn), product, values, timeout=30)


# A status change at the hub (merged into the node's status, as a device
# reports it) and the datapoints it must change at the platform.
STATUS_CHANGES = {
    "water-leak detector": ("111", "00124B001CD50008", "440500", {"battery": 80}, {"Battery": 80}),
    "SOS button": ("112", "00124B001CD50009", "440400", {"alarm": 1}, {"Alarm": True}),
    "sound-and-light alarm": ("113", "00124B001CD5000A", "440300", {"alarm": 1, "sound": 2},
                              {"Alarm": True, "Sound": 2}),
    "motion sensor": ("114", "00124B001CD5000B", "440200", {"alarm": {"normal": 0}}, {"Alarm": True}),
    "door sensor": ("115", "00124B001CD5000C", "440100", {"status": "OPEN"}, {"ContactOpen": True}),
    "curtain": ("108", "00124B001CD50005", "410100", "CLOSE", {"CurtainMode": 0}),
    "curtain motor": ("109", "00124B001CD50006", "410200", "OPEN", {"CurtainMode": 1}),
    "dimmer": ("119", "00124B001CD50010", "430100", {"bri": 35}, {"Brightness": 35}),
    "floor heating": ("116", "00124B001CD5000D", "450300", {"work_temperature": 24.5, "run_model": "MANUAL"},
                      {"TargetTemperature": 245, "WorkMode": 1}),
    "floor heating panel": ("117", "00124B001CD5000E", "450301", {"on": True, "current_real_temperature": 18.5},
                            {"PowerSwitch": True, "CurrentTemperature": 185}),
    "fresh air": ("118", "00124B001CD5000F", "450200",
                  {"speed": 3, "time_off": "01:10", "filterScreenWorkTime": 1500},
                  {"FanSpeed": 3, "ShutdownTimer": 70, "FilterTimeLeft": 2500}),
    "fan coil": ("120", "00124B001CD50011", "450100",
                 {"fan_speed": "HIGH", "room_temperature": 28, "timing_shutdown": {"enable": False}},
                 {"FanSpeed": 3, "CurrentTemperature": 280, "ShutdownTimerEnable": False}),
    "wired controller": ("121", "00124B001CD50012", "450101", {"on": True, "run_model": "WIND"},
                         {"PowerSwitch": True, "WorkMode": 3}),
    "indoor unit": ("202", "00124B001CD60002", "450401", {"on": True, "settingTemperature": 22, "fanSpeed": "MID"},
                    {"PowerSwitch": True, "TargetTemperature": 22, "FanSpeed": 2}),
}


@pytest.mark.parametrize("family", sorted(STATUS_CHANGES))
def test_a_status_change_at_the_hub_reaches_the_platform_as_datapoints(box, peer, family):
    node, sn, product, change, values = STATUS_CHANGES[family]
    device = online(box, sn)
    mark = peer.mark()
    box.hub.status_event(node, status=change)
    wait_values(box, device, product, values)
    reports = state_changes(peer, sn, mark, count=1)
    assert len(reports) == 1, reports
    assert {dp["name"]: dp["value"] for dp in reports[0]["datapoints"]} == values
    assert reports[0]["product_id"] == product


def test_a_water_leak_alarm_and_its_clearing_both_arrive(box, peer):
    sn, product = "00124B001CD50008", "440500"
    device = online(box, sn)
    index = datapoint(product, "Alarm")[0]
    mark = peer.mark()
    box.hub.status_event("111", status={"alarm": {"normal": 0}})
    box.wait_reported(device["device_id"], index, True)
    box.hub.status_event("111", status={"alarm": {"normal": 1}})
    box.wait_reported(device["device_id"], index, False)
    alarms = [dp["value"] for report in state_changes(peer, sn, mark, count=2) for dp in report["datapoints"]]
    assert alarms == [True, False]


def test_a_key_pressed_on_the_shortcut_panel_is_reported_each_time(box, peer):
    sn, product = "00124B001CD50007", "420100"
    device = online(box, sn)
    mark = peer.mark()
    for _ in range(2):
        box.hub.status_event("110", status={"key": 1})
    state_changes(peer, sn, mark, count=2)
    box.wait_reported(device["device_id"], datapoint(product, "KeyPressed")[0], 1)
    assert [r["datapoints"] for r in state_changes(peer, sn, mark)] == [[{"name": "KeyPressed", "value": 1}]] * 2


def test_an_unchanged_status_publishes_nothing(box, peer):
    sn, product = "00124B001CD5000B", "440200"
    device = online(box, sn)
    mark = peer.mark()
    box.hub.status_event("114")
    # A change after it: once its report is in, any report of the repeat is too.
    box.hub.status_event("114", status={"battery": 63})
    wait_values(box, device, product, {"Battery": 63})
    assert [r["datapoints"] for r in state_changes(peer, sn, mark, count=1)] == [[{"name": "Battery", "value": 63}]]


# A set from the platform: the datapoints set, the hub request each becomes,
# and the node's status members at the hub afterwards.
SETS = {
    "curtain": ("108", "00124B001CD50005", "410100", {"CurtainMode": 2},
                [("CURTAIN_CONTROL", "STOP")], "STOP"),
    "dimmer": ("119", "00124B001CD50010", "430100", {"Brightness": 20, "PowerSwitch": False},
               [("ADJUST_LUMINANCE", {"bri": 20}), ("SWITCH", "OFF")], {"bri": 20, "switch": "OFF"}),
    "floor heating": ("116", "00124B001CD5000D", "450300", {"TargetTemperature": 215},
                      [("SET_WORK_TEMPERATURE", {"work_temperature": 21.5})], {"work_temperature": 21.5}),
    "floor heating panel": ("117", "00124B001CD5000E", "450301", {"WorkMode": 0},
                            [("SET_WORK_MODEL", {"run_model": "AUTO"})], {"run_model": "AUTO"}),
    "fresh air": ("118", "00124B001CD5000F", "450200", {"PowerSwitch": False, "FanSpeed": 1, "WorkMode": 1},
                  [("FRESH_AIR_SWITCH", {"on": False}), ("FRESH_AIR_SPEED_SET", {"speed": 1}),
                   ("FRESH_AIR_RUN_MODEL", {"runModel": "AUTO"})], {"on": False, "speed": 1, "runModel": "AUTO"}),
    "fan coil": ("120", "00124B001CD50011", "450100",
                 {"WorkMode": 2, "FanSpeed": 1, "TargetTemperature": 240, "ChildLock": True},
                 [("FAN_COIL_SET_RUN_MODEL", {"run_model": "HOT"}), ("FAN_COIL_SET_FUN_SPEED", {"fan_speed": "LOW"}),
                  ("FAN_COIL_SET_TEMPERATURE", {"setting_temperature": 24}),
                  ("FAN_COIL_SET_LOCK_STATUS", {"lock": True})],
                 {"run_model": "HOT", "fan_speed": "LOW", "setting_temperature": 24, "lock": True}),
    "indoor unit": ("201", "00124B001CD60001", "450401",
                    {"PowerSwitch": False, "FanSpeed": 2, "WorkMode": 2, "TargetTemperature": 27},
                    [("SET_CENTRAL_AC_INDOOR_UNIT", {"on": False}), ("SET_CENTRAL_AC_INDOOR_UNIT", {"fanSpeed": "MID"}),
                     ("SET_CENTRAL_AC_INDOOR_UNIT", {"runModel": "HOT"}),
                     ("SET_CENTRAL_AC_INDOOR_UNIT", {"settingTemperature": 27})],
                    {"on": False, "fanSpeed": "MID", "runModel": "HOT", "settingTemperature": 27}),
}


def cloud_set(box, device, product, values):
    entries = []
    for name, value in values.items():
        index, dp_type = datapoint(product, name)
        entries.append({"index": index, "type": dp_type, "value": value})
    answer = box.platform.send_set(device["device_id"], entries)
    assert answer["answered"] and answer["answer"]["result"] == 0, answer


@pytest.mark.parametrize("family", sorted(SETS))
def test_a_cloud_set_is_obeyed_at_the_hub_and_the_new_state_reported(box, family):
    node, sn, product, values, expected, status = SETS[family]
    device = online(box, sn)
    since = last_request_seq(box)
    cloud_set(box, device, product, values)
    requests = node_requests(box, node, since, count=len(expected))
    assert [(r["opcode"], r["arg"]) for r in requests] == expected
    assert all(r["refused"] is None for r in requests), requests
    wanted_requester = "RQ_CentralAC" if product == "450401" else "RQ_Server"
    assert {r["requester"] for r in requests} == {wanted_requester}
    wait_values(box, device, product, values)
    current = node_status(box, node)
    if isinstance(status, dict):
        assert {k: current[k] for k in status} == status
    else:
        assert current == status


def test_unknown_values_from_the_hub_are_logged_and_change_nothing(box, peer):
    sn, product = "00124B001CD50012", "450101"
    device = online(box, sn)
    mark = peer.mark()
    box.hub.status_event("121", status={"fan_speed": "TURBO"})
    box.hub.status_event("121", status={"room_temperature": 24.5})
    wait_values(box, device, product, {"CurrentTemperature": 245})
    changes = [r["datapoints"] for r in state_changes(peer, sn, mark, count=1)]
    assert changes == [[{"name": "CurrentTemperature", "value": 245}]]
    box.adapter.wait_log("UNKNOWN style speed:TURBO")
    assert box.reported(device["device_id"])[datapoint(product, "FanSpeed")[0]] == 0


# Sets the adapter must refuse: a value outside the datapoint's range or
# mapping, and a datapoint the hub offers no request for.
REFUSED_SETS = {
    "temperature out of range": ("117", "00124B001CD5000E", "450301", {"TargetTemperature": 900}, "not support:900"),
    "mode without a hub value": ("109", "00124B001CD50006", "410200", {"CurtainMode": 7}, "not support:7"),
    "read-only datapoint": ("117", "00124B001CD5000E", "450301", {"CurrentTemperature": 300},
                            "datapoint CurrentTemperature of dev sn:00124B001CD5000E cannot be set"),
}


@pytest.mark.parametrize("case", sorted(REFUSED_SETS))
def test_unknown_values_from_the_platform_are_logged_and_send_nothing(box, case):
    node, sn, product, values, logged = REFUSED_SETS[case]
    device = online(box, sn)
    since = last_request_seq(box)
    cloud_set(box, device, product, values)
    box.adapter.wait_log(logged)
    # A good set after it: once its request is in, any request of the bad one is too.
    good = {"CurtainMode": 1} if product == "410200" else {"WorkMode": 1}
    cloud_set(box, device, product, good)
    requests = node_requests(box, node, since)
    assert [r["opcode"] for r in requests] == [SET_OPCODES[product]], requests


SET_OPCODES = {"410200": "CURTAIN_CONTROL", "450301": "SET_WORK_MODEL"}


def test_an_alarm_raised_while_the_hub_link_was_down_is_reported_after_the_resync(box, peer):
    leak = online(box, "00124B001CD50008")
    online(box, "00124B001CD50007")
    logins = box.hub.status()["logins"]
    mark = peer.mark()
    # The adapter stays logged out until the alarm has been raised.
    box.hub.set(refuse_login=True)
    box.hub.restart(down_seconds=0.5)
    assert box.hub.status_event("111", status={"alarm": {"normal": 0}})["delivered"] == 0
    box.hub.set(refuse_login=False)
    box.hub.wait_login(logins=logins + 1, timeout=30)
    box.wait_reported(leak["device_id"], datapoint("440500", "Alarm")[0], True, timeout=30)
    # The resync reads the panel's node before the detector's, on one link.
    state_changes(peer, "00124B001CD50008", mark, count=1)
    assert state_changes(peer, "00124B001CD50007", mark) == [], "the panel's last key is no new press"
