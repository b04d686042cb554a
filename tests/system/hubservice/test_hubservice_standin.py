"""The hub control service stand-in, seen from the hub port as the adapter sees
it (through a small client of this file's own) and driven through its control
port as the adapter's tests will drive it."""

import json
import os
import signal
import socket
import subprocess
import threading
import time

import pytest

from tools.common.process import tools_env
from tools.hubservice.hub_controls import Controls
from tools.hubservice.hub_frames import FrameScanner
from tools.hubservice import hubservice_client
from tools.hubservice.hubservice_client import HubService, HubServiceError, gaps

CLIENT = hubservice_client.__name__

LOGIN = (b'!{"nodeid":"*","opcode":"LC_LOGIN","arg":{"username":"hub_access",'
         b'"password":"hub_access"},"requester":"QN_Server"}$')
HW_INFO_ARG = {"conditions": [{"condition_type": "dev_list", "condition_arg": []}]}

# Nodes of the demo home.
ONE_GANG = "101"          # on
TWO_GANG_1 = "102"        # off, not placed in a room
CURTAIN_MAC = "00:12:4B:00:1C:D5:00:05"
DOOR_MAC = "00:12:4B:00:1C:D5:00:0C"
INDOOR_UNIT_2 = "202"
AC_GATEWAY_ID = "1"
AC_GATEWAY_NODE = "122"
ZIGBEE3_NODE = "2"
MAPPED_PRODUCTS = {3022, 3023, 3024, 3026, 3027, 3069, 3025, 3055, 3054, 3057,
                   3049, 3051, 3029, 3030, 3032, 3028, 3031, 142, 3062}

# The requester each request of the adapter carries.
REQUESTERS = {
    "GET_ZIGBEE_DEVS_HW_INFO": "RQ_Config", "SYNC_INFO": "RQ_Config", "GET_CCU_INFO": "RQ_Server",
    "OPEN_NET_CHANNEL": "RQ_Server", "CLOSE_NET_CHANNEL": "RQ_Server", "ADD_ROOM": "RQ_Config",
    "SETUP_NODE": "RQ_Config", "SET_CENTRAL_AC_INDOOR_UNIT": "RQ_Config",
    "SET_CENTRAL_AC_GW": "RQ_Config", "SWITCH": "RQ_Server", "DEL_DEVICE": "RQ_Server",
    "DEL_CENTRAL_AC_GW": "RQ_CentralAC",
}


class HubLink:
    """The test's own client of the hub port. Its reader follows the JSON
    strings of a frame, since the service writes a "$" in a name as it is."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self._scanner = FrameScanner()
        self._backlog = []

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def request(self, opcode, nodeid="*", arg="*", requester=None):
        requester = requester or REQUESTERS.get(opcode, "RQ_Server")
        body = {"nodeid": nodeid, "opcode": opcode, "arg": arg, "requester": requester}
        self.send(b"!" + json.dumps(body, ensure_ascii=False).encode("utf-8") + b"$")

    def login(self):
        self.send(LOGIN)
        return self.wait_for("LC_LOGIN")

    def _read_more(self, deadline):
        self.sock.settimeout(max(deadline - time.monotonic(), 0.01))
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("hub closed the connection")
        for kind, payload, raw in self._scanner.feed(data):
            assert kind == "frame", "text outside a frame: %s %r" % (payload, raw)
            self._backlog.append(payload)

    def next(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        while not self._backlog:
            self._read_more(deadline)
        return self._backlog.pop(0)

    def wait_for(self, opcode, timeout=5.0):
        """The first message with this opcode; earlier ones are skipped."""
        deadline = time.monotonic() + timeout
        while True:
            msg = self.next(max(deadline - time.monotonic(), 0.01))
            if msg["opcode"] == opcode:
                return msg

    def ask(self, opcode, nodeid="*", arg="*", requester=None):
        self.request(opcode, nodeid, arg, requester)
        return self.next()

    def silent_for(self, seconds):
        """True when nothing arrives for that long."""
        try:
            self.next(seconds)
        except socket.timeout:
            return True
        return False

    def closed_by_peer(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                self._read_more(deadline)
        except ConnectionError:
            return True
        except socket.timeout:
            return False
        return False


@pytest.fixture
def hub(tmp_path):
    service = HubService(str(tmp_path))
    service.start()
    yield service
    service.stop()


@pytest.fixture
def link(hub):
    client = HubLink(hub.port)
    assert client.login()["status"] == "success"
    yield client
    client.close()


def node_of(home, nodeid):
    for device in home["devices"]:
        for channel in device["channels"]:
            if channel["nodeid"] == nodeid:
                return channel
    for gateway in home["central_ac_gws"]:
        for unit in gateway["indoor_units"]:
            if unit["nodeid"] == nodeid:
                return unit
    return None


def device_macs(home):
    return {d["mac"] for d in home["devices"]}


# Login

def test_login_is_answered_under_its_opcode_and_opens_the_session(hub):
    client = HubLink(hub.port)
    client.send(LOGIN)
    reply = client.next()
    assert reply["opcode"] == "LC_LOGIN" and reply["status"] == "success"
    assert reply["nodeid"] == "*"
    hub.wait_login(timeout=5)
    assert client.ask("GET_CCU_INFO")["status"] == "success"


@pytest.mark.parametrize("refuse_switch, login", [
    (True, LOGIN),
    (False, LOGIN.replace(b'"password":"hub_access"', b'"password":"guess"')),
    (False, b'!{"nodeid":"*","opcode":"LC_LOGIN","arg":"*","requester":"QN_Server"}$'),
], ids=["refusing switch", "wrong password", "no credentials"])
def test_refused_login_answers_failed_and_closes(tmp_path, refuse_switch, login):
    with HubService(str(tmp_path), refuse_login=refuse_switch) as hub:
        client = HubLink(hub.port)
        client.send(login)
        reply = client.next()
        assert reply["opcode"] == "LC_LOGIN" and reply["status"] != "success"
        assert client.closed_by_peer()
        assert hub.status()["logins"] == 0


def test_refusing_can_be_switched_at_run_time(hub, link):
    hub.set(refuse_login=True)
    late = HubLink(hub.port)
    assert late.login()["status"] == "failed"
    hub.set(refuse_login=False)
    assert HubLink(hub.port).login()["status"] == "success"
    assert link.ask("GET_CCU_INFO")["status"] == "success"


def test_requests_before_login_are_recorded_but_not_answered(hub):
    client = HubLink(hub.port)
    client.request("GET_CCU_INFO")
    assert client.silent_for(0.3)
    assert client.login()["status"] == "success"
    log = hub.requests()
    assert [(e["opcode"], e["logged_in"]) for e in log] == [
        ("GET_CCU_INFO", False), ("LC_LOGIN", False)]


# Requests

def has_every_mapped_product(arg):
    assert {e["product_id"] for e in arg} == MAPPED_PRODUCTS
    assert all(set(e) >= {"mac", "product_id"} for e in arg)
    return True


def is_full_sync(arg):
    assert set(arg) >= {"device_status", "devices", "rooms", "central_ac_indoorunits"}
    assert {"operate_type", "nodeid", "mac", "channel", "room_id", "name"} <= set(arg["devices"][0])
    assert {"opcode", "nodeid", "arg"} <= set(arg["device_status"][0])
    return True


def has_zigbee3_gateway(arg):
    return {"gw_nodeid": ZIGBEE3_NODE, "gw_type": "6", "gw_link": "1"} in arg["gw_list"]


REQUESTS = [
    # opcode, nodeid, arg, check of the answer's arg, check of the home afterwards
    ("GET_ZIGBEE_DEVS_HW_INFO", "*", HW_INFO_ARG, has_every_mapped_product, None),
    ("SYNC_INFO", "*", "*", is_full_sync, None),
    ("GET_CCU_INFO", "*", "*", has_zigbee3_gateway, None),
    ("OPEN_NET_CHANNEL", ZIGBEE3_NODE, "*", lambda a: a == "*", lambda h: h["net_open"]),
    ("CLOSE_NET_CHANNEL", ZIGBEE3_NODE, "*", lambda a: a == "*", lambda h: not h["net_open"]),
    ("ADD_ROOM", "*", {"name": "Lunet特定房间不可删", "room_icon": "a_0", "floor_id": "3",
                       "room_pos": "10"},
     lambda a: a == 4, lambda h: {"id": 4, "name": "Lunet特定房间不可删", "room_icon": "a_0",
                                  "floor_id": "3", "room_pos": "10"} in h["rooms"]),
    ("SETUP_NODE", TWO_GANG_1, {"name": "灯控1", "device_icon": "l_0", "device_pos": "1",
                                "room_id": "2"},
     lambda a: a["room_id"] == 2,
     lambda h: (node_of(h, TWO_GANG_1)["room_id"], node_of(h, TWO_GANG_1)["name"],
                node_of(h, TWO_GANG_1)["device_icon"]) == (2, "灯控1", "l_0")),
    ("SET_CENTRAL_AC_INDOOR_UNIT", INDOOR_UNIT_2, {"name": "中央空调内机1", "room_id": "3"},
     lambda a: a["name"] == "中央空调内机1",
     lambda h: node_of(h, INDOOR_UNIT_2)["room_id"] == 3),
    ("SET_CENTRAL_AC_GW", AC_GATEWAY_ID, {"name": "中央空调网关1", "room_id": "1"},
     lambda a: a["bind_central_ac_gw_node_id"] == AC_GATEWAY_NODE,
     lambda h: h["central_ac_gws"][0]["room_id"] == 1),
    ("SWITCH", ONE_GANG, "OFF", lambda a: a == "OFF",
     lambda h: node_of(h, ONE_GANG)["status"] == "OFF"),
    ("DEL_DEVICE", "*", {"mac": CURTAIN_MAC}, lambda a: a == {"mac": CURTAIN_MAC},
     lambda h: CURTAIN_MAC not in device_macs(h)),
    ("DEL_CENTRAL_AC_GW", AC_GATEWAY_ID, "*", lambda a: a == "*",
     lambda h: not h["central_ac_gws"] and node_of(h, AC_GATEWAY_NODE) is None),
]


@pytest.mark.parametrize("opcode, nodeid, arg, check_arg, check_home", REQUESTS,
                         ids=[r[0] for r in REQUESTS])
def test_each_request_is_answered_under_its_opcode(hub, link, opcode, nodeid, arg,
                                                   check_arg, check_home):
    answer = link.ask(opcode, nodeid, arg)
    assert (answer["opcode"], answer["nodeid"], answer["status"]) == (opcode, nodeid, "success")
    assert check_arg(answer["arg"])
    if check_home:
        assert check_home(hub.home())
    assert hub.requests(opcode=opcode)[-1]["refused"] is None


# Requests that differ from what their opcode takes: (opcode, nodeid, arg, requester).
MISSHAPEN_REQUESTS = [
    ("GET_ZIGBEE_DEVS_HW_INFO", "*", HW_INFO_ARG, "RQ_Server"),
    ("GET_ZIGBEE_DEVS_HW_INFO", "*", "*", "RQ_Config"),
    ("GET_ZIGBEE_DEVS_HW_INFO", "101", HW_INFO_ARG, "RQ_Config"),
    ("SYNC_INFO", "*", {}, "RQ_Config"),
    ("GET_CCU_INFO", "*", "*", "RQ_Config"),
    ("OPEN_NET_CHANNEL", ZIGBEE3_NODE, "*", None),
    ("OPEN_NET_CHANNEL", ZIGBEE3_NODE, {"duration": 60}, "RQ_Server"),
    ("ADD_ROOM", "*", {"name": "x", "room_icon": "a_0", "floor_id": "3"}, "RQ_Config"),
    ("ADD_ROOM", "*", {"name": "x", "room_icon": "a_0", "floor_id": "3", "room_pos": "1"},
     "RQ_Server"),
    ("SETUP_NODE", TWO_GANG_1, {"name": "x", "device_pos": "1", "room_id": "1"}, "RQ_Server"),
    ("SETUP_NODE", TWO_GANG_1, {"name": "x", "room_id": "1"}, "RQ_Config"),
    ("SETUP_NODE", TWO_GANG_1, {"name": "x", "device_pos": "1", "room_id": "1", "x": 1},
     "RQ_Config"),
    ("SET_CENTRAL_AC_INDOOR_UNIT", INDOOR_UNIT_2, {"name": "x", "room_id": "1"}, "RQ_CentralAC"),
    ("SET_CENTRAL_AC_GW", AC_GATEWAY_ID, {"name": "x"}, "RQ_Config"),
    ("SWITCH", ONE_GANG, "OFF", "RQ_Config"),
    ("SWITCH", ONE_GANG, True, "RQ_Server"),
    ("DEL_DEVICE", "*", {"mac": CURTAIN_MAC}, "RQ_Config"),
    ("DEL_DEVICE", CURTAIN_MAC, {"mac": CURTAIN_MAC}, "RQ_Server"),
    ("DEL_CENTRAL_AC_GW", AC_GATEWAY_ID, "*", "RQ_Server"),
    # Control requests of the adapter's family table: exactly its shapes.
    ("CURTAIN_CONTROL", "108", "HALF", "RQ_Server"),
    ("CURTAIN_CONTROL", "108", "OPEN", "RQ_Config"),
    ("ADJUST_LUMINANCE", "119", {"bri": 101}, "RQ_Server"),
    ("ADJUST_LUMINANCE", "119", {"bri": "50"}, "RQ_Server"),
    ("ADJUST_LUMINANCE", "119", {"bri": 50, "switch": "ON"}, "RQ_Server"),
    ("SET_WORK_TEMPERATURE", "116", {"work_temperature": 40}, "RQ_Server"),
    ("SET_WORK_MODEL", "116", {"run_model": "HOT"}, "RQ_Server"),
    ("FRESH_AIR_SWITCH", "118", {"on": 1}, "RQ_Server"),
    ("FRESH_AIR_SPEED_SET", "118", {"speed": 2.5}, "RQ_Server"),
    ("FAN_COIL_SET_FUN_SPEED", "120", {"fan_speed": "TURBO"}, "RQ_Server"),
    ("FAN_COIL_SET_LOCK_STATUS", "120", {"locked": True}, "RQ_Server"),
    ("SET_CENTRAL_AC_INDOOR_UNIT", INDOOR_UNIT_2, {"settingTemperature": 20, "on": True}, "RQ_CentralAC"),
    ("SET_CENTRAL_AC_INDOOR_UNIT", INDOOR_UNIT_2, {"settingTemperature": 20.5}, "RQ_CentralAC"),
]


@pytest.mark.parametrize("opcode, nodeid, arg, requester", MISSHAPEN_REQUESTS,
                         ids=["%s %s %s" % (r[0], r[1], r[3]) for r in MISSHAPEN_REQUESTS])
def test_a_request_unlike_its_opcodes_is_refused_and_recorded(hub, link, opcode, nodeid, arg,
                                                              requester):
    before = hub.home()
    body = {"nodeid": nodeid, "opcode": opcode, "arg": arg}
    if requester is not None:
        body["requester"] = requester
    link.send(b"!" + json.dumps(body).encode("utf-8") + b"$")
    answer = link.next()
    assert (answer["opcode"], answer["nodeid"], answer["status"]) == (opcode, nodeid, "failed")
    assert "error" in answer["arg"]
    assert hub.requests(opcode=opcode)[-1]["refused"] == answer["arg"]["error"]
    assert hub.home() == before


def test_a_login_with_another_requester_is_refused(hub):
    client = HubLink(hub.port)
    client.send(LOGIN.replace(b"QN_Server", b"RQ_Server"))
    assert client.next()["status"] == "failed"
    assert client.closed_by_peer()


FAILED_REQUESTS = [
    ("OPEN_NET_CHANNEL", "1", "*"),
    ("SETUP_NODE", "999", {"name": "x", "device_pos": "1", "room_id": "1"}),
    ("SETUP_NODE", TWO_GANG_1, {"name": "x", "device_pos": "1", "room_id": "77"}),
    ("SETUP_NODE", TWO_GANG_1, "*"),
    ("SET_CENTRAL_AC_INDOOR_UNIT", ONE_GANG, {"name": "x", "room_id": "1"}),
    ("SET_CENTRAL_AC_GW", "9", {"name": "x", "room_id": "1"}),
    ("ADD_ROOM", "*", {"room_icon": "a_0"}),
    ("SWITCH", "108", "ON"),
    ("SWITCH", "999", "ON"),
    ("DEL_DEVICE", "*", {"mac": "00:00:00:00:00:00:00:00"}),
    ("DEL_DEVICE", "*", "*"),
    ("DEL_CENTRAL_AC_GW", "9", "*"),
    ("REBOOT_EVERYTHING", "*", "*"),
    ("ADJUST_LUMINANCE", "116", {"bri": 50}),
    ("FRESH_AIR_SWITCH", "999", {"on": True}),
]


@pytest.mark.parametrize("opcode, nodeid, arg", FAILED_REQUESTS,
                         ids=["%s %s" % (r[0], r[1]) for r in FAILED_REQUESTS])
def test_a_request_that_cannot_apply_fails_and_changes_nothing(hub, link, opcode, nodeid, arg):
    before = hub.home()
    answer = link.ask(opcode, nodeid, arg)
    assert (answer["opcode"], answer["nodeid"], answer["status"]) == (opcode, nodeid, "failed")
    assert "error" in answer["arg"]
    assert hub.home() == before


@pytest.mark.parametrize("nodeid, arg", [(ONE_GANG, "BLINK"), ("108", "ON")],
                         ids=["bad state", "not a switch"])
def test_a_failed_switch_carries_an_error_not_a_state(hub, link, nodeid, arg):
    answer = link.ask("SWITCH", nodeid, arg)
    assert answer["status"] == "failed"
    assert set(answer["arg"]) == {"error"}
    assert node_of(hub.home(), ONE_GANG)["status"] == "ON"


def test_opcodes_can_be_made_to_fail(hub, link):
    hub.set(fail_opcodes=["OPEN_NET_CHANNEL"])
    assert link.ask("OPEN_NET_CHANNEL", ZIGBEE3_NODE)["status"] == "failed"
    assert not hub.home()["net_open"]


def test_sync_info_is_answered_alone_by_default(hub, link):
    assert is_full_sync(link.ask("SYNC_INFO")["arg"])
    assert link.silent_for(0.3)
    assert hub.status()["sync_followups"] == []


@pytest.fixture
def pushing_link(tmp_path):
    """A hub that follows the "SYNC_INFO" answer with both pushes."""
    with HubService(str(tmp_path), sync_followups=["NEW_DEVICES", "SYNC_INFO_PUSH"]) as hub:
        client = HubLink(hub.port)
        client.login()
        yield client
        client.close()


def test_sync_info_can_be_followed_by_the_new_devices_and_a_push(pushing_link):
    pushing_link.request("SYNC_INFO")
    assert [pushing_link.next()["opcode"] for _ in range(3)] == [
        "SYNC_INFO", "NEW_DEVICES", "SYNC_INFO_PUSH"]


def test_new_devices_after_a_sync_lists_what_is_not_in_a_room(pushing_link):
    pushing_link.request("SYNC_INFO")
    new = pushing_link.wait_for("NEW_DEVICES")["arg"]
    assert {e["nodeid"] for e in new["new_devices"]} == {"102", "103", "109", "113", "117", "122"}
    assert all(e["room_id"] == -1 and {"opcode", "arg"} <= set(e["status"])
               for e in new["new_devices"])
    assert [u["nodeid"] for u in new["new_central_ac_indoorunits"]] == [INDOOR_UNIT_2]
    assert [(g["id"], g["bind_central_ac_gw_node_id"]) for g in new["new_central_ac_gws"]] == [
        (AC_GATEWAY_ID, AC_GATEWAY_NODE)]


def test_sync_follow_ups_can_be_switched_at_run_time(hub, link):
    hub.set(sync_followups=["SYNC_INFO_PUSH"])
    link.request("SYNC_INFO")
    assert [link.next()["opcode"] for _ in range(2)] == ["SYNC_INFO", "SYNC_INFO_PUSH"]
    hub.set(sync_followups=[])
    assert link.ask("SYNC_INFO")["opcode"] == "SYNC_INFO"
    assert link.silent_for(0.3)


def test_names_with_dollar_and_bang_go_out_as_they_are(hub, link):
    room = {"name": "a$b!{", "room_icon": "a_0", "floor_id": "3", "room_pos": "10"}
    assert link.ask("ADD_ROOM", arg=room)["status"] == "success"
    since = hub.sent()[-1]["seq"]
    sync = link.ask("SYNC_INFO")["arg"]
    assert sync["rooms"][-1]["name"] == "a$b!{"
    raw = hub.sent(since=since)[0]["raw"]
    assert '"name":"a$b!{"' in raw and "\\u0024" not in raw
    names = {e["name"] for e in sync["devices"] + sync["central_ac_indoorunits"] + sync["rooms"]}
    assert any("$" in n for n in names) and any("!" in n for n in names), \
        "the demo home has names with both bytes"


# Switching

def test_switch_changes_the_channel_and_every_client_hears_it(hub, link):
    other = HubLink(hub.port)
    other.login()
    answer = link.ask("SWITCH", TWO_GANG_1, "ON")
    assert (answer["nodeid"], answer["opcode"], answer["arg"], answer["status"]) == (
        TWO_GANG_1, "SWITCH", "ON", "success")
    assert other.wait_for("SWITCH") == answer
    assert link.silent_for(0.2)
    statuses = {s["nodeid"]: s for s in link.ask("SYNC_INFO")["arg"]["device_status"]}
    assert statuses[TWO_GANG_1] == {"opcode": "SWITCH", "nodeid": TWO_GANG_1, "arg": "ON"}


def test_a_dimmer_switches_and_keeps_its_brightness(hub, link):
    assert link.ask("SWITCH", "119", "OFF")["arg"] == "OFF"
    assert node_of(hub.home(), "119")["status"] == {"switch": "OFF", "bri": 60}


def test_a_switch_pressed_at_the_hub_toggles_and_is_reported(hub, link):
    assert hub.press(ONE_GANG) == "OFF"
    assert link.next() == {"nodeid": ONE_GANG, "opcode": "SWITCH", "arg": "OFF",
                           "status": "success"}
    assert hub.press(ONE_GANG, "ON") == "ON"
    assert link.next()["arg"] == "ON"
    with pytest.raises(HubServiceError):
        hub.press("108")


# Status events

STATUS_EVENTS = [
    # node, change, opcode, status afterwards
    ("108", "CLOSE", "CURTAIN_STATUS", "CLOSE"),
    ("110", {"key": 1}, "SHORTCUT_PANEL_ACTIVE", {"key": 1}),
    ("111", {"alarm": {"normal": 0}}, "SENSOR_BOOL_STATUS",
     {"alarm": {"normal": 0}, "battery": 87}),
    ("112", {"alarm": 1}, "SOS_STATUS", {"alarm": 1, "battery": 95}),
    ("113", {"alarm": 1, "sound": 1}, "ZIGBEE_ALERTOR_STATUS",
     {"alarm": 1, "battery": 100, "sound": 1, "power": 1}),
    ("115", {"status": "OPEN"}, "SENSOR_BOOL", {"status": "OPEN", "battery": 100}),
    ("116", {"work_temperature": 25}, "FLOOR_HEATING_DEV_STATUS",
     {"on": True, "run_model": "AUTO", "work_temperature": 25, "current_real_temperature": 19.5}),
    ("118", {"time_off": "00:00"}, "CORVEL_FRESH_AIR_STATUS",
     {"on": True, "speed": 2, "runModel": "MANUAL", "cur_temperature": 24, "time_off": "00:00",
      "filterScreenAlarmTime": 4000, "filterScreenWorkTime": 1200}),
    ("119", {"bri": 30}, "DIMMABLE_LIGHT_STATUS", {"switch": "ON", "bri": 30}),
    ("120", {"timing_shutdown": {"enable": False}}, "FAN_COIL_STATUS",
     {"on": True, "fan_speed": "MID", "room_temperature": 27, "setting_temperature": 25,
      "run_model": "COLD", "timing_shutdown": {"enable": False, "time": "01:00"}}),
    ("201", {"runModel": "HOT"}, "CENTRAL_AC_INDOOR_UNIT_STATUS",
     {"on": True, "roomTemperature": 27.5, "settingTemperature": 24.0, "fanSpeed": "HIGH",
      "runModel": "HOT"}),
]


@pytest.mark.parametrize("nodeid, change, opcode, expected", STATUS_EVENTS,
                         ids=[e[2] for e in STATUS_EVENTS])
def test_status_event_of_each_family(hub, link, nodeid, change, opcode, expected):
    hub.status_event(nodeid, change)
    assert link.next() == {"nodeid": nodeid, "opcode": opcode, "arg": expected,
                           "status": "success"}
    assert node_of(hub.home(), nodeid)["status"] == expected


CONTROLS = [
    # opcode, node, arg, requester, opcode of the status event that follows
    ("CURTAIN_CONTROL", "108", "CLOSE", "RQ_Server", "CURTAIN_STATUS"),
    ("ADJUST_LUMINANCE", "119", {"bri": 25}, "RQ_Server", "DIMMABLE_LIGHT_STATUS"),
    ("SET_WORK_TEMPERATURE", "116", {"work_temperature": 21.5}, "RQ_Server", "FLOOR_HEATING_DEV_STATUS"),
    ("SET_WORK_MODEL", "117", {"run_model": "AUTO"}, "RQ_Server", "FLOOR_HEATING_DEV_STATUS"),
    ("FRESH_AIR_SWITCH", "118", {"on": False}, "RQ_Server", "CORVEL_FRESH_AIR_STATUS"),
    ("FRESH_AIR_SPEED_SET", "118", {"speed": 3}, "RQ_Server", "CORVEL_FRESH_AIR_STATUS"),
    ("FRESH_AIR_RUN_MODEL", "118", {"runModel": "AUTO"}, "RQ_Server", "CORVEL_FRESH_AIR_STATUS"),
    ("FAN_COIL_SET_RUN_MODEL", "120", {"run_model": "HOT"}, "RQ_Server", "FAN_COIL_STATUS"),
    ("FAN_COIL_SET_FUN_SPEED", "121", {"fan_speed": "HIGH"}, "RQ_Server", "FAN_COIL_STATUS"),
    ("FAN_COIL_SET_TEMPERATURE", "120", {"setting_temperature": 18}, "RQ_Server", "FAN_COIL_STATUS"),
    ("FAN_COIL_SET_LOCK_STATUS", "120", {"lock": True}, "RQ_Server", "FAN_COIL_STATUS"),
    ("SET_CENTRAL_AC_INDOOR_UNIT", INDOOR_UNIT_2, {"fanSpeed": "MID"}, "RQ_CentralAC",
     "CENTRAL_AC_INDOOR_UNIT_STATUS"),
]


@pytest.mark.parametrize("opcode, nodeid, arg, requester, status_opcode", CONTROLS,
                         ids=[c[0] for c in CONTROLS])
def test_a_control_request_changes_the_device_and_its_status_is_pushed(hub, link, opcode, nodeid, arg,
                                                                       requester, status_opcode):
    other = HubLink(hub.port)
    other.login()
    before = node_of(hub.home(), nodeid)["status"]
    answer = link.ask(opcode, nodeid, arg, requester)
    assert answer == {"nodeid": nodeid, "opcode": opcode, "arg": arg, "status": "success"}
    status = node_of(hub.home(), nodeid)["status"]
    assert status == (dict(before, **arg) if isinstance(arg, dict) else arg)
    pushed = {"nodeid": nodeid, "opcode": status_opcode, "arg": status, "status": "success"}
    assert link.next() == pushed
    assert other.wait_for(status_opcode) == pushed


def test_a_family_table_opcode_the_stand_in_cannot_place_stops_it(tmp_path):
    table = {"products": [{"product_id": "P", "datapoints": [
        {"index": 1, "name": "A", "type": 1, "field": "on", "control": {"opcode": "LAUNCH", "open": True}}]}]}
    path = tmp_path / "families.json"
    path.write_text(json.dumps(table))
    with pytest.raises(ValueError):
        Controls(str(path))


def test_status_event_with_an_opcode_and_arg_of_the_tests_choice(hub, link):
    hub.status_event("118", {"on": False}, opcode="FRESH_AIR_SWITCH", arg="OFF")
    assert link.next()["opcode"] == "FRESH_AIR_SWITCH"
    assert node_of(hub.home(), "118")["status"]["on"] is False


# Joining and leaving

def test_join_announces_the_device_then_lists_it_then_notifies(hub, link):
    assert link.ask("OPEN_NET_CHANNEL", ZIGBEE3_NODE)["status"] == "success"
    joined = hub.join(3023)["device"]
    notify = link.next()
    assert notify["opcode"] == "ZIGBEE_DEV_JOIN_NOTIFY"
    assert notify["arg"] == {"mac": joined["mac"], "productId": 3023}
    new = link.next()
    assert new["opcode"] == "NEW_DEVICES"
    entries = new["arg"]["new_devices"]
    assert [(e["mac"], e["operate_type"], e["channel"], e["room_id"]) for e in entries] == [
        (joined["mac"], "3", "1", -1), (joined["mac"], "3", "2", -1)]
    assert entries[0]["status"] == {"opcode": "SWITCH", "arg": "OFF"}
    assert len({e["nodeid"] for e in entries}) == 2
    assert new["arg"]["new_central_ac_gws"] == [] == new["arg"]["new_central_ac_indoorunits"]
    assert link.next()["opcode"] == "NEW_DEVICES_NOTIFY"
    hw_info = link.ask("GET_ZIGBEE_DEVS_HW_INFO", arg=HW_INFO_ARG)["arg"]
    assert {"mac": joined["mac"], "product_id": 3023, "online_status": 1} in hw_info


def test_a_joined_central_ac_gateway_brings_its_indoor_units(hub, link):
    joined = hub.join(3062, indoor_units=3, force=True, steps=["NEW_DEVICES"])
    new = link.next()["arg"]
    node = joined["device"]["channels"][0]["nodeid"]
    assert [g["bind_central_ac_gw_node_id"] for g in new["new_central_ac_gws"]] == [node]
    units = new["new_central_ac_indoorunits"]
    assert len(units) == 3 and all(u["operate_type"] == "-13" for u in units)
    assert all(u["central_ac_gw_id"] == joined["central_ac_gw"]["id"] for u in units)


def test_join_needs_the_channel_open_unless_forced(hub, link):
    with pytest.raises(HubServiceError, match="closed"):
        hub.join(3022)
    assert link.silent_for(0.2)
    assert hub.join(3022, force=True, mac="00:12:4B:00:99:99:00:01")["delivered"] == 1


@pytest.mark.parametrize("options", [
    {"product_id": 3022, "mac": CURTAIN_MAC},
    {"product_id": 3022, "mac": "not a mac"},
    {"product_id": 9999},
    {"product_id": 3022, "channels": 0},
], ids=["repeated mac", "bad mac", "unknown product", "no channel"])
def test_a_join_that_cannot_happen_is_refused(hub, options):
    before = hub.home()
    with pytest.raises(HubServiceError):
        hub.join(force=True, **options)
    assert hub.home() == before


def test_departure_at_the_hub_sends_del_dev(hub, link):
    assert hub.leave(DOOR_MAC) == 1
    assert link.next() == {"nodeid": "*", "opcode": "DEL_DEV",
                           "arg": {"mac": DOOR_MAC, "product_id": 3051}, "status": "success"}
    assert DOOR_MAC not in device_macs(hub.home())


def test_deletion_by_a_client_is_followed_by_del_dev(link):
    link.request("DEL_DEVICE", arg={"mac": CURTAIN_MAC})
    assert link.next()["opcode"] == "DEL_DEVICE"
    assert link.next()["arg"] == {"mac": CURTAIN_MAC, "product_id": 3026}


def test_an_install_code_scanned_at_the_hub_is_told_unasked(hub, link):
    assert hub.install_code(code="A1B2", mac="00:12:4B:00:AA:BB:CC:DD") == 1
    assert link.next() == {"nodeid": ZIGBEE3_NODE, "opcode": "ADD_INSTALL_CODE",
                           "arg": {"install_code": "A1B2", "mac": "00:12:4B:00:AA:BB:CC:DD"},
                           "status": "success"}


def test_pushes_on_request(hub, link):
    assert hub.push_hw_info(DOOR_MAC, 2) == 1
    assert link.next()["arg"] == {"mac": DOOR_MAC, "online_status": 2, "product_id": 3051}
    hub.push_sync()
    push = link.next()
    assert push["opcode"] == "SYNC_INFO_PUSH" and is_full_sync(push["arg"])
    hub.event("ADD_INSTALL_CODE", nodeid=ZIGBEE3_NODE)
    assert link.next() == {"nodeid": ZIGBEE3_NODE, "opcode": "ADD_INSTALL_CODE", "arg": "*",
                           "status": "success"}


def test_a_deleted_room_leaves_its_nodes_unplaced(hub, link):
    hub.delete_room(1)
    home = hub.home()
    assert 1 not in [r["id"] for r in home["rooms"]]
    assert node_of(home, ONE_GANG)["room_id"] == -1


# Request log

def test_request_log_keeps_raw_frames_and_arrival_times(hub, link):
    since = hub.requests()[-1]["seq"]
    frames = [b'!{"nodeid":"%d","opcode":"SWITCH","arg":"ON","requester":"RQ_Server"}$' % n
              for n in (104, 105, 106)]
    start_wall = time.time()
    for data in frames:
        link.send(data)
        time.sleep(0.3)
    log = hub.wait_request("SWITCH", count=3, since=since)
    assert [e["raw"].encode() for e in log] == frames
    assert [e["requester"] for e in log] == ["RQ_Server"] * 3
    assert all(0.1 < gap < 3.0 for gap in gaps(log))
    assert all(start_wall - 1 <= e["wall"] <= time.time() for e in log)
    with open(os.path.join(hub.workdir, "requests.jsonl"), encoding="utf-8") as handle:
        on_disk = [json.loads(line) for line in handle]
    assert [e["raw"] for e in on_disk[-3:]] == [e["raw"] for e in log]


def test_wait_request_times_out_with_an_error(hub):
    with pytest.raises(HubServiceError, match="fewer than"):
        hub.wait_request("SWITCH", timeout=0.2)


# Framing and robustness

def ccu_frame(tag):
    return b'!{"nodeid":"%s","opcode":"GET_CCU_INFO","arg":"*","requester":"RQ_Server"}$' % tag


@pytest.mark.parametrize("pieces", [
    [ccu_frame(b"*")[:1], ccu_frame(b"*")[1:]],
    [ccu_frame(b"*")[:40], ccu_frame(b"*")[40:-1], ccu_frame(b"*")[-1:]],
    [bytes([b]) for b in ccu_frame(b"*")],
    [ccu_frame(b"*") + ccu_frame(b"2") + ccu_frame(b"1")],
    [ccu_frame(b"*") + ccu_frame(b"2")[:25], ccu_frame(b"2")[25:] + b" \r\n" + ccu_frame(b"1")],
], ids=["start byte alone", "three pieces", "byte by byte", "three merged",
        "merged and split"])
def test_split_and_merged_frames_are_parsed(hub, link, pieces):
    for piece in pieces:
        link.send(piece)
        time.sleep(0.02)
    expected = b"".join(pieces).count(b"$")
    nodes = [link.next()["nodeid"] for _ in range(expected)]
    assert nodes == ["*", "2", "1"][:expected]
    assert hub.malformed() == []


def test_a_dollar_inside_a_string_does_not_end_a_request(hub, link):
    answer = link.ask("SETUP_NODE", TWO_GANG_1, {"name": "x$!{y}", "device_pos": "1", "room_id": 1})
    assert answer["status"] == "success"
    assert node_of(hub.home(), TWO_GANG_1)["name"] == "x$!{y}"


def test_frames_to_the_client_can_be_split_and_merged(hub, link):
    first = {"nodeid": "101", "opcode": "SWITCH", "arg": "OFF", "status": "success"}
    second = {"nodeid": "101", "opcode": "SWITCH", "arg": "ON", "status": "success"}
    assert hub.send_split(first, parts=4, delay_ms=30) == 1
    assert link.next() == first
    hub.send_merged([first, second])
    assert [link.next(), link.next()] == [first, second]
    hub.send_raw([b"noise", b"!{\"nodeid\":\"*\",", b"\"opcode\":\"DEL_DEV\",\"arg\":{}}$"],
                 delay_ms=10)
    with pytest.raises(AssertionError, match="outside a frame"):
        link.next()


GARBAGE = [
    (b"garbage", "bytes outside a frame"),
    (b"\x00\xff\xfe\x80", "bytes outside a frame"),
    (b"!not json$", "does not hold a JSON object"),
    (b"![1,2]$", "does not hold a JSON object"),
    (b'!{"opcode":}$', "not valid JSON"),
    (b'!{"nodeid":"*"}$', "no opcode"),
    (b'!{"opcode":"SWITCH"} x$', "not followed by '$'"),
    (b'!{"nodeid":"*","opcode":"GET_CCU_INFO"', "cut short"),
    (b'!{"arg":"' + b"x" * 70000 + b'"}$', "longer than"),
]


@pytest.mark.parametrize("garbage, reason", GARBAGE, ids=[g[1] for g in GARBAGE])
def test_garbage_is_logged_and_skipped(hub, link, garbage, reason):
    link.send(garbage)
    link.send(ccu_frame(b"*"))
    answer = link.next()
    assert (answer["opcode"], answer["status"]) == ("GET_CCU_INFO", "success")
    assert any(reason in m["reason"] for m in hub.malformed())


# Restart and stop

def link_once_listening(hub):
    """A client of the hub port once it listens again after a restart."""
    deadline = time.monotonic() + 10
    while True:
        try:
            return HubLink(hub.port)
        except ConnectionRefusedError:
            assert time.monotonic() < deadline
            time.sleep(0.02)


def test_restart_drops_clients_refuses_for_a_moment_then_accepts(hub, link):
    assert hub.restart(down_seconds=2.0) == 1
    with pytest.raises(ConnectionRefusedError):
        HubLink(hub.port)
    assert link.closed_by_peer()
    assert not hub.status()["listening"]
    again = link_once_listening(hub)
    assert again.login()["status"] == "success"
    assert hub.wait_login(logins=2, timeout=5)["logins"] == 2


def test_a_client_dropped_by_a_restart_hears_nothing_more(hub):
    # The dropped client's own thread notices the drop only later; neither an
    # event sent in between nor the next round's restart may count it. One
    # round seldom falls in that gap, so the rounds repeat.
    for _ in range(20):
        client = link_once_listening(hub)
        assert client.login()["status"] == "success"
        assert hub.restart(down_seconds=0) == 1
        assert hub.event("NEW_DEVICES_NOTIFY") == 0
        assert not any(c["logged_in"] for c in hub.status()["connections"])
        client.close()


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_a_signal_stops_the_service_cleanly(tmp_path, sig):
    hub = HubService(str(tmp_path)).start()
    client = HubLink(hub.port)
    client.login()
    started = time.monotonic()
    assert hub.stop(sig=sig) == 0
    assert time.monotonic() - started < 5
    assert client.closed_by_peer()
    assert not os.path.exists(os.path.join(str(tmp_path), "hubservice.json"))
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        probe.bind(("127.0.0.1", hub.port))
    assert "Traceback" not in hub.log_text()


def test_stop_does_not_wait_for_a_pending_control_wait(tmp_path):
    hub = HubService(str(tmp_path)).start()
    outcome = []
    waiter = threading.Thread(target=lambda: outcome.append(
        pytest.raises(HubServiceError, hub.wait_request, "SWITCH", timeout=60)))
    waiter.start()
    time.sleep(0.2)
    started = time.monotonic()
    assert hub.stop() == 0
    waiter.join(10)
    assert time.monotonic() - started < 5 and outcome


# Home file and control port

@pytest.mark.parametrize("home", [
    {"devices": [{"mac": "00:12:4B:00:00:00:00:01", "product_id": 3022,
                  "channels": [{"nodeid": "5"}]},
                 {"mac": "00:12:4B:00:00:00:00:02", "product_id": 3022,
                  "channels": [{"nodeid": "5"}]}]},
    {"devices": [{"mac": "00:12:4B:00:00:00:00:01", "product_id": 3022,
                  "channels": [{"nodeid": "5", "room_id": 9}]}]},
    {"devices": [{"mac": "00:12:4B", "product_id": 3022, "channels": [{"nodeid": "5"}]}]},
    [],
], ids=["repeated node", "unknown room", "short mac", "not an object"])
def test_a_bad_home_file_is_refused_at_start(tmp_path, home):
    path = tmp_path / "home.json"
    path.write_text(json.dumps(home))
    with pytest.raises(HubServiceError, match="exited with 2"):
        HubService(str(tmp_path), home=str(path)).start()


def test_control_port_answers_errors_and_keeps_serving(hub):
    with socket.create_connection(("127.0.0.1", hub.control_port), timeout=5) as sock:
        sock.sendall(b"not json\n{\"cmd\":\"nope\"}\n{\"cmd\":\"join\",\"bogus\":1}\n"
                     b"{\"cmd\":\"ping\"}\n")
        reader = sock.makefile("rb")
        answers = [json.loads(reader.readline()) for _ in range(4)]
    assert [a["ok"] for a in answers] == [False, False, False, True]
    assert hub.ping()["ok"]


def shell_command(*argv):
    return subprocess.run(["/usr/bin/python3", "-m", CLIENT] + list(argv), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60, text=True, env=tools_env())


def test_the_shell_client_finds_the_stand_in_by_its_folder_and_says_when_none_runs(hub, tmp_path):
    pinged = shell_command("--workdir", hub.workdir, "ping")
    assert pinged.returncode == 0, pinged.stderr
    assert json.loads(pinged.stdout)["ok"]
    refused = shell_command("--control-port", str(hub.control_port), "nope", "{}")
    assert refused.returncode == 1 and "nope" in refused.stderr
    empty = tmp_path / "empty"
    empty.mkdir()
    missing = shell_command("--workdir", str(empty), "ping")
    assert missing.returncode == 1 and "no running stand-in in" in missing.stderr
    bad = shell_command("--workdir", hub.workdir, "ping", "[1]")
    assert bad.returncode == 2 and "JSON object" in bad.stderr


def test_the_state_file_names_a_running_stand_in_only(tmp_path):
    service = HubService(str(tmp_path)).start()
    state_path = tmp_path / hubservice_client.STATE_FILE
    state = json.loads(state_path.read_text())
    assert state["pid"] == service.process.pid and state["control_port"] == service.control_port
    assert service.stop() == 0
    assert not state_path.exists()
