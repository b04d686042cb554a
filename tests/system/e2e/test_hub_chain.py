"""The hub's devices through the whole chain: hub service stand-in,
tarvomelora, qhb and the platform stand-in, all as processes. What the adapter
does towards a scripted gateway is tested on its own elsewhere; here the
point is what reaches the platform, and what the platform's commands do at
the hub."""

import pytest

from chain_support import started_box
from tools.harness.zarni_system import ONE_GANG, THREE_GANG, TWO_GANG, mac_to_sn
from tools.hubservice.hubservice_client import gaps

# Every device of the demo home as the platform must know it.
DEMO_DEVICES = {
    "00124B001CD50001": ONE_GANG, "00124B001CD50002": TWO_GANG, "00124B001CD50003": THREE_GANG,
    "00124B001CD50004": "400201", "00124B001CD50005": "410100", "00124B001CD50006": "410200",
    "00124B001CD50007": "420100", "00124B001CD50008": "440500", "00124B001CD50009": "440400",
    "00124B001CD5000A": "440300", "00124B001CD5000B": "440200", "00124B001CD5000C": "440100",
    "00124B001CD5000D": "450300", "00124B001CD5000E": "450301", "00124B001CD5000F": "450200",
    "00124B001CD50010": "430100", "00124B001CD50011": "450100", "00124B001CD50012": "450101",
    "00124B001CD50013": "450400", "00124B001CD60001": "450401", "00124B001CD60002": "450401",
}


@pytest.fixture(scope="module")
def box(tmp_path_factory, platform, request):
    with started_box(tmp_path_factory, platform, request, "chain") as system:
        yield system


def online(box, sn):
    device = box.wait_subdevice_online(sn, timeout=60)
    assert device["gateway_id"] == box.gateway["device_id"]
    return device


def last_request_seq(box):
    log = box.hub.requests()
    return log[-1]["seq"] if log else 0


def test_every_hub_device_is_activated_and_online_under_the_gateway(box):
    requests = box.hub.requests()
    assert (requests[0]["opcode"], requests[0]["requester"]) == ("LC_LOGIN", "QN_Server")
    for sn, product in DEMO_DEVICES.items():
        assert online(box, sn)["product_id"] == product, sn
    assert box.platform.errors() == []


def test_initial_switch_states_reach_the_platform(box):
    two_gang = online(box, "00124B001CD50002")
    box.wait_reported(two_gang["device_id"], 1, False)
    box.wait_reported(two_gang["device_id"], 2, True)


# One channel of each switching family: (hub node, device sn, datapoint index).
SWITCH_FAMILIES = {
    "one-gang": ("101", "00124B001CD50001", 1),
    "two-gang": ("103", "00124B001CD50002", 2),
    "three-gang": ("106", "00124B001CD50003", 3),
    "wall switch": ("107", "00124B001CD50004", 1),
}


@pytest.mark.parametrize("family", sorted(SWITCH_FAMILIES))
def test_a_switch_pressed_at_the_wall_is_reported_at_the_platform(box, family):
    node, sn, index = SWITCH_FAMILIES[family]
    device = online(box, sn)
    for _ in range(2):
        state = box.hub.press(node) == "ON"
        box.wait_reported(device["device_id"], index, state)
    assert box.datapoint_values(device["device_id"])[index] == state


def test_cloud_sets_become_switch_requests_paced_apart(box):
    three = online(box, "00124B001CD50003")
    one = online(box, "00124B001CD50001")
    first, third, single = (not box.switch_state(n) for n in ("104", "106", "101"))
    since = last_request_seq(box)
    answers = [
        box.platform.send_set(three["device_id"], [{"index": 1, "type": 1, "value": first},
                                                   {"index": 3, "type": 1, "value": third}]),
        box.platform.send_set(one["device_id"], [{"index": 1, "type": 1, "value": single}]),
    ]
    assert all(a["answered"] and a["answer"]["result"] == 0 for a in answers), answers
    switches = box.hub.wait_request("SWITCH", count=3, since=since, timeout=15)
    on_off = {True: "ON", False: "OFF"}
    assert [(r["nodeid"], r["arg"]) for r in switches] == [("104", on_off[first]), ("106", on_off[third]),
                                                           ("101", on_off[single])]
    assert all(gap >= 0.1 for gap in gaps(switches)), gaps(switches)
    # The hub's answers come back as the channels' new states.
    box.wait_reported(three["device_id"], 1, first)
    box.wait_reported(three["device_id"], 3, third)
    box.wait_reported(one["device_id"], 1, single)


def test_split_merged_and_garbage_frames_from_the_hub(box):
    one = online(box, "00124B001CD50001")
    two = online(box, "00124B001CD50002")
    state = box.switch_state("101")
    box.hub.send_raw(['!{"nodeid":"101","opcode":"SWI', 'TCH","arg":"%s","status":"success"}$'
                      % ("OFF" if state else "ON")], delay_ms=100)
    box.wait_reported(one["device_id"], 1, not state)
    box.hub.send_merged([{"nodeid": "102", "opcode": "SWITCH", "arg": "ON", "status": "success"},
                         {"nodeid": "103", "opcode": "SWITCH", "arg": "OFF", "status": "success"}])
    box.wait_reported(two["device_id"], 1, True)
    box.wait_reported(two["device_id"], 2, False)
    box.hub.send_raw(['garbage$!{broken$!{"nodeid":7}$  !{"nodeid":"101","opcode":"SWITCH","arg":"%s",'
                      '"status":"success"}$' % ("ON" if state else "OFF")])
    box.wait_reported(one["device_id"], 1, state)


def test_a_device_joined_at_the_hub_is_activated_at_the_platform(box):
    peer = box.local_peer()
    since = last_request_seq(box)
    peer.publish(box.ptp_topic("/device/search"), {})
    box.hub.wait_request("OPEN_NET_CHANNEL", since=since)
    box.hub.join(3022, mac="00:12:4B:00:1C:D5:00:99")
    device = online(box, "00124B001CD50099")
    assert device["product_id"] == ONE_GANG
    box.hub.wait_request("CLOSE_NET_CHANNEL", since=since)
    assert not box.hub.status()["net_open"]


def test_a_device_that_left_the_hub_goes_offline_at_the_platform(box):
    door = online(box, "00124B001CD5000C")
    box.hub.leave("00:12:4B:00:1C:D5:00:0C")
    box.platform.wait_offline(device_id=door["device_id"], timeout=15)
    box.qhb.wait_log("PTP left mac:00124B001CD5000C")


def test_a_device_deleted_by_the_gateway_is_deleted_at_the_hub(box):
    curtain = online(box, "00124B001CD50005")
    since = last_request_seq(box)
    box.local_peer().publish(box.ptp_topic("/device/delete"),
                             {"msg_id": 3, "product_id": "410100", "mac": "00124B001CD50005", "code": 0})
    deletion = box.hub.wait_request("DEL_DEVICE", since=since)
    assert deletion[0]["arg"] == {"mac": "00:12:4B:00:1C:D5:00:05"}
    box.platform.wait_offline(device_id=curtain["device_id"], timeout=15)
    assert mac_to_sn("00:12:4B:00:1C:D5:00:05") not in {d["mac"] for d in box.hub.home()["devices"]}


def test_the_room_is_made_once_and_a_restarted_hub_service_is_logged_in_again(box):
    box.hub.wait_request("ADD_ROOM")
    logins = box.hub.status()["logins"]
    box.hub.restart(down_seconds=2)
    box.hub.wait_login(logins=logins + 1, timeout=30)
    assert len(box.hub.requests(opcode="ADD_ROOM")) == 1
    one = online(box, "00124B001CD50001")
    state = box.hub.press("101") == "ON"
    box.wait_reported(one["device_id"], 1, state)
