"""The control port of the hub control service stand-in: tests look at what
the service recorded, change its settings and make things happen at the
hub (joins, departures, pushes, status events, raw bytes, restarts).
"""

import base64
import logging

from ..common.control_port import CommandSet
from .hub_home import Home, HomeError
from .hub_requests import message
from .hub_service import HubService, checked_followups

MAX_WAIT_S = 120.0
MAX_RAW_CHUNKS = 1000
MAX_RAW_DELAY_MS = 5000

log = logging.getLogger("hubservice")


class Control(CommandSet):
    """The commands of the control port, run under the service's lock unless
    they wait or sleep."""

    errors = (HomeError, ValueError)

    def __init__(self, service):
        self.service = service
        self.home = service.home

    def run(self, command, request):
        return command(**{k: v for k, v in request.items() if k != "cmd"})

    def _locked(self, action):
        with self.service.cond:
            result = action()
            self.service.cond.notify_all()
            return result

    def _wait(self, predicate, timeout):
        timeout = min(max(float(timeout), 0.0), MAX_WAIT_S)
        with self.service.cond:
            ok = self.service.cond.wait_for(
                lambda: self.service.stopping or predicate(), timeout)
            return ok and not self.service.stopping

    # Inspection

    def cmd_ping(self):
        return {}

    def cmd_status(self):
        svc = self.service
        return self._locked(lambda: {
            "port": svc.port, "listening": svc.listening(), "logins": svc.logins,
            "connections": svc.connection_summary(), "net_open": self.home.net_open,
            "refuse_login": svc.refuse_login, "fail_opcodes": sorted(svc.fail_opcodes),
            "sync_followups": svc.sync_followups})

    def cmd_requests(self, since=0, opcode=None):
        return self._locked(lambda: {"requests": self.service.requests.since(
            int(since), None if opcode is None else (lambda e: e["opcode"] == opcode))})

    def cmd_malformed(self, since=0):
        return self._locked(lambda: {"malformed": self.service.malformed.since(int(since))})

    def cmd_sent(self, since=0):
        return self._locked(lambda: {"sent": self.service.sent.since(int(since))})

    def cmd_clear_log(self):
        def clear():
            for book in (self.service.requests, self.service.malformed, self.service.sent):
                book.entries.clear()
            return {}
        return self._locked(clear)

    def cmd_home(self):
        return self._locked(lambda: {"home": self.home.snapshot()})

    def cmd_wait_login(self, logins=None, timeout=10):
        svc = self.service
        if logins is None:
            def ready():
                return any(c["logged_in"] for c in svc.connection_summary())
        else:
            def ready():
                return svc.logins >= int(logins)
        if not self._wait(ready, timeout):
            return {"ok": False, "error": "no login within %s s" % timeout}
        return self.cmd_status()

    def cmd_wait_request(self, opcode=None, count=1, since=0, timeout=10):
        def matching():
            return self.service.requests.since(
                int(since), None if opcode is None else (lambda e: e["opcode"] == opcode))
        if not self._wait(lambda: len(matching()) >= int(count), timeout):
            return {"ok": False, "error": "fewer than %s %s request(s) within %s s"
                    % (count, opcode or "", timeout)}
        return self._locked(lambda: {"requests": matching()})

    # Settings

    def cmd_set(self, refuse_login=None, fail_opcodes=None, sync_followups=None):
        svc = self.service

        def apply():
            if refuse_login is not None:
                svc.refuse_login = bool(refuse_login)
            if fail_opcodes is not None:
                svc.fail_opcodes = set(_strings(fail_opcodes, "fail_opcodes"))
            if sync_followups is not None:
                svc.sync_followups = checked_followups(_strings(sync_followups, "sync_followups"))
        self._locked(apply)
        return self.cmd_status()

    # Events at the hub

    def cmd_event(self, opcode, arg="*", nodeid="*", status="success"):
        msg = message(str(nodeid), str(opcode), arg, str(status))
        return self._locked(lambda: {"delivered": self.service.broadcast([msg])})

    def cmd_join(self, product_id, mac=None, operate_type=None, channels=None,
                 indoor_units=None, force=False, steps=None):
        steps = _strings(steps, "steps") if steps is not None else \
            ["ZIGBEE_DEV_JOIN_NOTIFY", "NEW_DEVICES", "NEW_DEVICES_NOTIFY"]

        def join():
            if not self.home.net_open and not force:
                raise HomeError("the joining channel is closed (use force to join anyway)")
            device, gateway = self.home.join(product_id, mac, operate_type, channels, indoor_units)
            log.info("device %s (product %s) joined", device.mac, device.product_id)
            messages = {
                "ZIGBEE_DEV_JOIN_NOTIFY": message(
                    "*", "ZIGBEE_DEV_JOIN_NOTIFY",
                    {"mac": device.mac, "productId": device.product_id}),
                "NEW_DEVICES": message("*", "NEW_DEVICES",
                                       Home.joined_new_devices(device, gateway)),
                "NEW_DEVICES_NOTIFY": message("*", "NEW_DEVICES_NOTIFY", "*"),
            }
            unknown = [s for s in steps if s not in messages]
            if unknown:
                raise HomeError("unknown join steps %s" % unknown)
            delivered = self.service.broadcast([messages[s] for s in steps])
            return {"device": device.snapshot(),
                    "central_ac_gw": gateway.entry() if gateway else None,
                    "delivered": delivered}
        return self._locked(join)

    def cmd_install_code(self, code="0123456789ABCDEF0123456789ABCDEF", mac=None):
        """A user scanned a device's install code in the vendor's app: the hub
        tells its clients unasked, from its Zigbee 3.0 gateway's node."""
        def scanned():
            node = self.home.zigbee3_gateway_node()
            if node is None:
                raise HomeError("the hub has no Zigbee 3.0 gateway")
            arg = {"install_code": _text_arg(code, "code")}
            if mac is not None:
                arg["mac"] = _text_arg(mac, "mac")
            return {"delivered": self.service.broadcast(
                [message(node, "ADD_INSTALL_CODE", arg)]), "nodeid": node}
        return self._locked(scanned)

    def cmd_leave(self, mac):
        def leave():
            device = self.home.delete_device(mac)
            log.info("device %s left", device.mac)
            return {"delivered": self.service.broadcast([HubService._departure(device)])}
        return self._locked(leave)

    def cmd_push_sync(self):
        return self._locked(lambda: {"delivered": self.service.broadcast(
            [message("*", "SYNC_INFO_PUSH", self.home.sync_info())])})

    def cmd_push_hw_info(self, mac, online_status):
        if online_status not in (1, 2):
            raise HomeError("online_status is 1 (online) or 2 (offline)")

        def push():
            device = self.home.set_online(mac, online_status == 1)
            return {"delivered": self.service.broadcast([message(
                "*", "ZIGBEE_DEV_HW_INFO_PUSH",
                {"mac": device.mac, "online_status": online_status,
                 "product_id": device.product_id})])}
        return self._locked(push)

    def cmd_status_event(self, nodeid, status=None, opcode=None, arg=None):
        def event():
            node = self.home.update_status(nodeid, status) if status is not None \
                else self.home.node(nodeid)
            if node is None:
                raise HomeError("no device node %s" % nodeid)
            name = opcode or node.status_opcode
            if not name:
                raise HomeError("node %s has no status opcode; give one" % nodeid)
            payload = node.status if arg is None else arg
            return {"delivered": self.service.broadcast([message(nodeid, name, payload)]),
                    "status": node.status}
        return self._locked(event)

    def cmd_press(self, nodeid, state=None):
        def press():
            node = self.home.node(nodeid)
            if node is None:
                raise HomeError("no device node %s" % nodeid)
            new_state = state
            if new_state is None:
                new_state = "OFF" if self.home.switch_state(node) == "ON" else "ON"
            self.home.switch(nodeid, new_state)
            return {"delivered": self.service.broadcast(
                [message(nodeid, "SWITCH", new_state)]), "state": new_state}
        return self._locked(press)

    def cmd_delete_room(self, room_id):
        return self._locked(lambda: self.home.delete_room(room_id))

    def cmd_raw(self, chunks=None, chunks_b64=None, delay_ms=0, to_all=False):
        data = [c.encode("utf-8") for c in _strings(chunks or [], "chunks")]
        data += [base64.b64decode(c, validate=True) for c in _strings(chunks_b64 or [], "chunks_b64")]
        if not data or len(data) > MAX_RAW_CHUNKS:
            raise HomeError("raw needs 1 to %d chunks" % MAX_RAW_CHUNKS)
        delay_ms = min(max(int(delay_ms), 0), MAX_RAW_DELAY_MS)
        return {"delivered": self.service.send_raw(data, delay_ms / 1000.0, bool(to_all))}

    def cmd_restart(self, down_seconds=2.0):
        down = min(max(float(down_seconds), 0.0), MAX_WAIT_S)
        return {"dropped": self.service.restart(down)}

def _text_arg(value, what):
    if not isinstance(value, str) or not value:
        raise HomeError("%s must be a non-empty string" % what)
    return value


def _strings(values, what):
    if not isinstance(values, list) or not all(isinstance(v, str) for v in values):
        raise HomeError("%s must be an array of strings" % what)
    return list(values)
